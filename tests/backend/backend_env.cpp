/*
 * Builds the fixture shared by the backend client tests and two helpers they use. SetUp runs the
 * base setup first and then sets a fixed MAC, a user agent header, a fake backend as the api host,
 * a token in the config and a pause hook that does nothing. TearDown undoes these in reverse
 * order, and only then runs the base teardown.
 */
#include "tests/backend/backend_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/app/config.h"
#include "core/app/process.h"
#include "core/backend/platform_user_info.h"
#include "core/common/clock.h"
#include "tests/support/test_env.h"

namespace roomcore::test {

// Binding to port 0 lets the kernel pick a free loopback port. getsockname reads that port back,
// and the socket is closed without listening, so a connection to the port finds nobody.
std::string unreachable_base_url() {
    // Bind a port without listening, note it, close it: nothing answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

void BackendTest::SetUp() {
    KnownSettingsTest::SetUp();
    process().mac = kMac;
    process().base_headers = {{"User-Agent", "Mozilla/5.0 (test agent)"}};
    backend_ = std::make_unique<FakeBackend>();
    backend_->use_as_api_host();
    config().set("/token", "tok-123");
    // Retry loops call this hook between attempts; the empty lambda keeps the tests from sleeping.
    backend::set_attempt_pause_for_tests([](std::chrono::milliseconds) {});
    // Later calls to new_log_messages() see only lines written after this point, not those from
    // setup.
    mark();
}

void BackendTest::TearDown() {
    backend_.reset();
    // Tests may install a fixed wall clock, so it is cleared here for the next test.
    clock::set_wall_clock_for_tests(nullptr);
    backend::set_attempt_pause_for_tests(nullptr);
    KnownSettingsTest::TearDown();
}

RecordedRequest BackendTest::only_request(const std::string& path) const {
    const auto found = backend_->requests_to(path);
    EXPECT_EQ(found.size(), 1u) << path;
    // When the expectation fails with no request, a default request lets the test go on. With
    // several requests, the first is returned.
    return found.empty() ? RecordedRequest{} : found.front();
}

}  // namespace roomcore::test
