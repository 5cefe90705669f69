// Keeps one dashboard page open in Debian's headless Chromium (never a downloaded browser) and
// answers commands from standard input, one line each, with one JSON line on standard output:
//   open URL                  -> {"status": <HTTP status>, "text": <the page's text>}
//   present SELECTOR MS       -> {"found": true|false, "ms": <time until found>}
//   absent SELECTOR MS        -> {"found": ..., "ms": ...}   (found: it went away)
//   text SELECTOR             -> {"text": <the element's text, or null>}
//   screenshot PATH           -> {"ok": true}
//   quit
// Usage: node dashboard_page.js   (CHROMIUM overrides /usr/bin/chromium)
"use strict";
const readline = require("node:readline");
const { chromium } = require("playwright-core");

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const page = await browser.newPage({ viewport: { width: 1400, height: 1200 } });
  const reply = (value) => process.stdout.write(JSON.stringify(value) + "\n");
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const [command, ...rest] = line.trim().split(" ");
    try {
      if (command === "open") {
        const response = await page.goto(rest[0], { waitUntil: "domcontentloaded" });
        reply({ status: response ? response.status() : 0, text: await page.innerText("body") });
      } else if (command === "present" || command === "absent") {
        const ms = Number(rest.pop());
        const selector = rest.join(" ");
        const started = Date.now();
        try {
          await page.waitForSelector(selector, { state: command === "present" ? "attached" : "detached", timeout: ms });
          reply({ found: true, ms: Date.now() - started });
        } catch {
          reply({ found: false, ms: Date.now() - started });
        }
      } else if (command === "text") {
        const node = await page.$(rest.join(" "));
        reply({ text: node ? await node.innerText() : null });
      } else if (command === "screenshot") {
        await page.screenshot({ path: rest[0], fullPage: true });
        reply({ ok: true });
      } else if (command === "quit") {
        break;
      } else {
        reply({ error: "unknown command " + command });
      }
    } catch (e) {
      reply({ error: String(e && e.message ? e.message : e) });
    }
  }
  await browser.close();
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e) }) + "\n");
  process.exit(1);
});
