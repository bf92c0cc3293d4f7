#include "socket/socket_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <regex>

#include "host/sync_virtual_config.h"
#include "platform/win_resource.h"
#include "socket/socket_frame.h"
#include "socket/test_socket_client.h"
#include "suite/logbridge/log_capture.h"
#include "support/test_env.h"

// The certificate and key the server extracts at start, as from a host executable's resources.
namespace {
const unsigned char kCertificate[] = "-----BEGIN CERTIFICATE-----\ntest certificate\n-----END CERTIFICATE-----\n";
const unsigned char kKey[] = "-----BEGIN PRIVATE KEY-----\ntest key\n-----END PRIVATE KEY-----\n";
}  // namespace

extern "C" {
// Present when a sanitizer runtime is linked in; it reports every allocation to the hook.
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
extern const char nimbrel_resource_type_DATA;
extern const NimbrelResourceEntry nimbrel_resource_DATA_102;
extern const NimbrelResourceEntry nimbrel_resource_DATA_103;
const char nimbrel_resource_type_DATA = 0;
const NimbrelResourceEntry nimbrel_resource_DATA_102 = {kCertificate, sizeof kCertificate - 1};
const NimbrelResourceEntry nimbrel_resource_DATA_103 = {kKey, sizeof kKey - 1};
}

namespace nimbrel::test {
namespace {

class SocketApiTest : public testing::Test {
protected:
    void SetUp() override {
        port_ = runningServerPort();
        ASSERT_NE(port_, 0);
        threads_ = threadCount();
        descriptors_ = descriptorCount();
    }
    // The server outlives the test: it must have let go of the test's connections before the next.
    void TearDown() override {
        EXPECT_TRUE(waitUntil([&] { return threadCount() == threads_ && descriptorCount() == descriptors_; }))
            << "threads " << threadCount() << " (before " << threads_ << "), descriptors " << descriptorCount()
            << " (before " << descriptors_ << ")";
    }

    std::string reply(const std::string& body) { return request(port_, body).value_or("<no reply>"); }

    int port_ = 0;
    std::size_t threads_ = 0;
    std::size_t descriptors_ = 0;
};

TEST_F(SocketApiTest, CheckOnlineIsAnsweredAndRequestsWithoutAKnownCommandGetFailureEnvelopes) {
    EXPECT_EQ(reply("checkOnline\r\n{\"ignored\":true}"), R"({"code":"S_OK"})");
    LogCapture capture;
    EXPECT_EQ(reply("checkOnline"),
              R"({"code":"S_FAIL","errorCode":"-1","summary":"unkown cmd, not process: checkOnline"})");
    EXPECT_EQ(reply(""), R"({"code":"S_FAIL","errorCode":"-1","summary":"unkown cmd, not process: "})");
    EXPECT_EQ(reply("\r\ncheckOnline"),
              R"({"code":"S_FAIL","errorCode":"-1","summary":"unkown cmd, cmd isEmpty: \r\ncheckOnline"})");

    std::regex logged(
        R"(^\[socket_api\.cpp:\d+\] SocketApi::replyFailure onchannel = \d+:\d+, response = \{"code":"S_FAIL","errorCode":"-1","summary":"unkown cmd, not process: checkOnline"\}$)");
    bool found = false;
    for (const auto& line : capture.lines()) found = found || (line.level == 3 && std::regex_match(line.text, logged));
    EXPECT_TRUE(found);
}

TEST_F(SocketApiTest, MalformedFramesEndTheConnectionWithoutAReplyAndTheLargestBodyIsAccepted) {
    const std::string body = "checkOnline\r\n";
    std::string oversizedBody = body;
    oversizedBody.resize(10485761, ' ');
    // Each frame is complete, so only the header can be the reason for closing without a reply.
    const std::string frames[] = {std::string("\xFF\xFF\xFF\xFE", 4) + frame(body).substr(4), frame(body, -1),
                                  frame(oversizedBody)};
    for (const std::string& bytes : frames) {
        SocketClient client(port_);
        client.sendRaw(bytes);  // may fail part way once the server has closed
        EXPECT_TRUE(client.endsWithoutData());
    }
    oversizedBody.pop_back();
    EXPECT_EQ(reply(oversizedBody), R"({"code":"S_OK"})");
}

// Hooks cannot be removed once installed, so a flag says when allocations count.
std::atomic<bool> noting{false};
std::atomic<std::size_t> largestAllocation{0};

void noteAllocation(const volatile void*, std::size_t size) {
    if (!noting.load()) return;
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

TEST_F(SocketApiTest, AFrameHeaderAloneDoesNotReserveTheLengthItClaims) {
    if (!__sanitizer_install_malloc_and_free_hooks) GTEST_SKIP() << "needs a sanitizer build to see allocations";
    TcpSocket listener;
    ASSERT_TRUE(listener.create() && listener.bind("127.0.0.1", 0) && listener.listen(1));
    TcpSocket peer;
    ASSERT_TRUE(peer.create() && peer.connect("127.0.0.1", static_cast<u_short>(listener.localPort())));
    TcpSocket server = listener.accept();
    const std::string bytes = frame("checkOnline\r\n", kMaxFrameBody);
    ASSERT_EQ(peer.send(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    peer.close();

    __sanitizer_install_malloc_and_free_hooks(noteAllocation, [](const volatile void*) {});
    std::string body;
    noting = true;
    EXPECT_FALSE(readFrame(server, body));
    noting = false;
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
    server.close();
    listener.close();
}

TEST_F(SocketApiTest, OnlyTheFirstRequestOnAConnectionIsAnsweredAndASilentOneIsClosedAndLoggedOnce) {
    SocketClient client(port_);
    ASSERT_TRUE(client.sendRaw(frame("checkOnline\r\n") + frame("checkOnline\r\n")));
    EXPECT_EQ(client.readReply().value_or("<no reply>"), R"({"code":"S_OK"})");
    EXPECT_TRUE(client.endsWithoutData());

    setenv("NIMBREL_SOCKET_IDLE_MS", "300", 1);
    LogCapture capture;
    for (const std::string& sent : {std::string(), frame("checkOnline\r\n", 64).substr(0, 8)}) {
        SocketClient client(port_);
        ASSERT_TRUE(client.sendRaw(sent));
        EXPECT_TRUE(client.endsWithoutData());
    }
    EXPECT_EQ(2, capture.count(", closed: silent for 300 ms"));
}

}  // namespace
}  // namespace nimbrel::test
