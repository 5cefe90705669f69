; TandrelSetup.exe: installs the client for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Tandrel by default. The data folder (TandrelData: configuration, the
; credentials file, logs, the order journal) is made by the client beside tandrel.exe, so the
; install folder must stay writable by the user: never Program Files.
;
; makensis -DBIN_DIR=<folder with tandrel.exe> -DBRIDGE_README=<tools/mt5_bridge/README.md>
;          -DVERSION=<x.y.z> -DOUT_FILE=<TandrelSetup.exe> tandrel.nsi
; Silent use: TandrelSetup.exe /S [/D=<folder>] ; Uninstall.exe /S

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef BIN_DIR
  !error "BIN_DIR must name the folder that holds tandrel.exe"
!endif
!ifndef BRIDGE_README
  !error "BRIDGE_README must name tools/mt5_bridge/README.md"
!endif
!ifndef VERSION
  !error "VERSION must be given"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "TandrelSetup.exe"
!endif

!define PRODUCT "Tandrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandrel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Tandrel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tandrel"
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}/tandrel.exe"
  File "${BIN_DIR}/Disclaimer.md"
  ; The MetaTrader 5 bridge: the client starts it from beside tandrel.exe.
  File "${BIN_DIR}/tandrel-mt5-bridge.py"
  File "/oname=tandrel-mt5-bridge-README.md" "${BRIDGE_README}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tandrel"
  CreateShortcut "$SMPROGRAMS\Tandrel\Tandrel.lnk" "$INSTDIR\tandrel.exe"
  CreateShortcut "$SMPROGRAMS\Tandrel\Uninstall Tandrel.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The program's files go; TandrelData stays: it holds the user's configuration, credentials,
; logs and the journal of orders sent, which a later install must find again.
Section "Uninstall"
  Delete "$INSTDIR\tandrel.exe"
  Delete "$INSTDIR\Disclaimer.md"
  Delete "$INSTDIR\tandrel-mt5-bridge.py"
  Delete "$INSTDIR\tandrel-mt5-bridge-README.md"
  Delete "$INSTDIR\Uninstall.exe"
  Delete "$SMPROGRAMS\Tandrel\Tandrel.lnk"
  Delete "$SMPROGRAMS\Tandrel\Uninstall Tandrel.lnk"
  RMDir "$SMPROGRAMS\Tandrel"
  RMDir "$INSTDIR"
  IfFileExists "$INSTDIR\TandrelData\*.*" 0 +2
    DetailPrint "TandrelData kept in $INSTDIR (configuration, credentials, logs)"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
