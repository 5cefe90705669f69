// The Windows build has no HTTP server library (Debian ships cpp-httplib for Linux only): the
// dashboard says so and the client runs on without it.
#include "dashboard/dashboard_server.h"

namespace tandrel::dashboard {

struct DashboardServer::Impl {};

bool DashboardServer::available() { return false; }
DashboardServer::DashboardServer(ReadModel&, std::string) {}
DashboardServer::~DashboardServer() = default;
std::string DashboardServer::start(int) { return "the dashboard is not available in the Windows build yet"; }
void DashboardServer::stop() {}
int DashboardServer::port() const { return 0; }
bool DashboardServer::running() const { return false; }

}  // namespace tandrel::dashboard
