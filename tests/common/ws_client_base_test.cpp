// The websocket adapter against a loopback room: frames reach the handler whole and in order,
// also when the peer writes far more than the handler keeps up with, and sends made while the
// I/O thread waits for the handler neither block nor get lost. What waits to be written stays
// bounded for peers that read slowly, in steps, or not at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/failure.h"
#include "core/common/trust_anchors.h"
#include "core/common/ws_client_base.h"
#include "tests/fakes/fake_room_socket.h"
#include "tests/fakes/raw_room_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using namespace std::chrono_literals;

class Client : public WsClientBase {
public:
    using WsClientBase::WsClientBase;

    // Runs before a frame is recorded, on the client thread.
    std::function<void(Client&, std::string_view)> on_frame;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> frames;  // guarded by mutex
    bool ended = false;               // guarded by mutex
    int close_code = 0;               // guarded by mutex
    std::string close_reason;         // guarded by mutex

    template <class Done>
    bool wait(Done done, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(); });
    }

protected:
    void received_message(std::string_view payload, bool) override {
        if (on_frame)
            on_frame(*this, payload);
        std::lock_guard lock(mutex);
        frames.emplace_back(payload);
        changed.notify_all();
    }
    void closed(int code, const std::string& reason) override {
        std::lock_guard lock(mutex);
        ended = true;
        close_code = code;
        close_reason = reason;
        changed.notify_all();
    }
    void start_client_thread(std::function<void()> body) override {
        std::thread(std::move(body)).detach();
    }
};

class WsClientBaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_common";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    std::shared_ptr<Client> connect() { return connect_to(room); }
    static std::shared_ptr<Client> connect_to(test::FakeRoomSocket& to) {
        auto client = std::make_shared<Client>((to.secure() ? "wss://" : "ws://") + to.host(), 10.0,
                                               HandshakeHeaders{});
        client->connect();
        EXPECT_TRUE(to.wait_for_connections(1, 10s));
        return client;
    }
    static std::shared_ptr<Client> connect_to(const test::RawRoomPeer& peer) {
        auto client = std::make_shared<Client>("ws://" + peer.host(), 10.0, HandshakeHeaders{});
        client->connect();
        return client;
    }

    // Ends the connection and waits for the client thread, so nothing outlives the test.
    static void finish(Client& client) {
        try {
            client.close();
        } catch (const Failure&) {
        }
        client.wait_until_ended();
    }

    test::FakeRoomSocket room;
};

// Texts that take every branch of the UTF-16 to UTF-8 step: ASCII runs of every length around
// the four-unit step, two- and three-byte characters, pairs of surrogates (four bytes), and
// frames far longer than the hand-off batch.
std::vector<std::string> sample_frames(std::size_t count) {
    const std::string pieces[] = {"a", "é", "中文", "😀", "{\"cmd\":501}", "ab", "abc", "Ωx"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = std::to_string(i) + ":";
        for (std::size_t k = 0; k < i % 23; ++k)
            text += pieces[(i + k) % std::size(pieces)];
        if (i % 5000 == 4999)
            text += std::string(3 << 20, 'x') + "尾";
        out.push_back(std::move(text));
    }
    return out;
}

TEST_F(WsClientBaseTest, FramesArriveWholeAndInOrderWhenThePeerOutrunsTheHandler) {
    const std::vector<std::string> sent = sample_frames(20000);
    // The handler waits until the room has written everything, so the frames pile up between
    // the socket and the handler; every frame is answered meanwhile, from the client thread.
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open_gate = false;
    auto client = connect();
    client->on_frame = [&](Client& self, std::string_view payload) {
        {
            std::unique_lock lock(gate_mutex);
            gate_changed.wait(lock, [&] { return open_gate; });
        }
        self.send("re " + std::string(payload.substr(0, payload.find(':'))));
    };
    for (const std::string& text : sent)
        room.push(text);
    {
        std::lock_guard lock(gate_mutex);
        open_gate = true;
    }
    gate_changed.notify_all();

    ASSERT_TRUE(client->wait([&] { return client->frames.size() == sent.size(); }, 120s));
    {
        std::lock_guard lock(client->mutex);
        for (std::size_t i = 0; i < sent.size(); ++i)
            ASSERT_EQ(client->frames[i], sent[i]) << "frame " << i;
    }
    const std::string last_answer = "re " + std::to_string(sent.size() - 1);
    const auto answer =
        room.wait_for_frame([&](const auto& frame) { return frame.text == last_answer; }, 60s);
    ASSERT_TRUE(answer);
    // The answers went out in the order they were sent.
    const auto kept = room.frames();
    for (std::size_t i = 1; i < kept.size(); ++i) {
        const auto number = [](const std::string& text) { return std::stoul(text.substr(3)); };
        if (kept[i - 1].text.starts_with("re ") && kept[i].text.starts_with("re ")) {
            ASSERT_LT(number(kept[i - 1].text), number(kept[i].text));
        }
    }
    finish(*client);
}

// A handler that has stopped (the I/O thread waiting for room): a close from another thread
// returns at once, and so does the abort that ends a silent connection.
TEST_F(WsClientBaseTest, ClosesDoNotWaitForAStoppedHandler) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "close_now" : "close");
        std::mutex gate_mutex;
        std::condition_variable gate_changed;
        bool open_gate = false;
        auto client = connect();
        client->on_frame = [&](Client&, std::string_view) {
            std::unique_lock lock(gate_mutex);
            gate_changed.wait(lock, [&] { return open_gate; });
        };
        for (int i = 0; i < 2000; ++i)
            room.push(std::string(2000, 'f') + std::to_string(i));
        std::this_thread::sleep_for(200ms);  // the frames reach the client
        if (abort) {
            client->set_peer_ended();
            client->close_now();
        } else {
            client->close(1000);
        }
        {
            std::lock_guard lock(gate_mutex);
            open_gate = true;
        }
        gate_changed.notify_all();
        ASSERT_TRUE(client->wait([&] { return client->ended; }));
        client->wait_until_ended();
        EXPECT_TRUE(client->terminated());
    }
}

// A connection given up as lost (the heartbeat's reaction to silence or a failed write) ends with
// the code of a lost connection, not the normal close that the socket reports for its own abort.
TEST_F(WsClientBaseTest, AConnectionGivenUpEndsAsLost) {
    auto client = connect();
    client->send("first");
    ASSERT_TRUE(room.wait_for_frame([](const auto& f) { return f.text == "first"; }, 10s));
    client->set_peer_ended();
    client->close_now();
    ASSERT_TRUE(client->wait([&] { return client->ended; }));
    client->wait_until_ended();
    EXPECT_EQ(client->close_code, 1006);
}

TEST_F(WsClientBaseTest, SendsFailOnceTheConnectionIsClosing) {
    auto client = connect();
    client->send("first");
    ASSERT_TRUE(room.wait_for_frame([](const auto& f) { return f.text == "first"; }, 10s));
    client->close(1000, "bye");
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { client->send("late"); }, [&] { client->send("late", true); },
             [&] { client->ping(); }}) {
        try {
            attempt();
            ADD_FAILURE() << "a send after the close went through";
        } catch (const Failure& failure) {
            // Closing, or already closed if the end has been seen meanwhile.
            EXPECT_EQ(failure.kind(), failure_kind::kConnectionError);
        }
    }
    ASSERT_TRUE(client->wait([&] { return client->ended; }));
    client->wait_until_ended();
    EXPECT_EQ(client->close_code, 1000);
    try {
        client->send("after the end");
        ADD_FAILURE() << "a send after the end went through";
    } catch (const Failure& failure) {
        EXPECT_EQ(describe_failure(failure), "ConnectionError('socket is already closed')");
    }
}

// A peer that writes one text message in fragments without end: the client gives the message
// up at its bound, with "message too big", and its connection ends like any loss.
TEST_F(WsClientBaseTest, AMessageThatNeverEndsEndsTheConnection) {
    test::RawRoomPeer peer({"", 1 << 20, 96ull << 20});
    auto client = std::make_shared<Client>("ws://" + peer.host(), 10.0, HandshakeHeaders{});
    client->connect();
    ASSERT_TRUE(peer.wait_for_ended(1, 60s))
        << "still reading after " << (peer.flood_sent() >> 20) << " MiB";
    EXPECT_EQ(peer.client_close_code(), 1009);
    EXPECT_LT(peer.flood_sent(), 64ull << 20);
    ASSERT_TRUE(client->wait([&] { return client->ended; }));
    client->wait_until_ended();
    EXPECT_EQ(client->close_code, 1009);
    EXPECT_TRUE(client->frames.empty());
}

// What the bound promises: what waits to be written passes the ceiling only by what one step of
// the socket wrote before it was looked at: one of our frames, or the answers to what one read
// brought (up to the socket's receive window, 2 MiB with the system's bookkeeping, of empty pings
// of two bytes, each answered with six).
constexpr std::uint64_t kBound = 4 << 20;
constexpr std::uint64_t kCeiling = 32 << 20;
constexpr std::uint64_t kAnswersToOneRead = 6 << 20;

// Why the connection was lost: the system took none of our bytes while the peer was judged, or
// some but less than what the peer made wait. Where the system's own buffers of a peer that
// stopped reading still take a little now and then, either is true.
enum class Verdict { ReadsNothing, ReadsLess, Either };

// A connection lost to what waits to be written: code 1006 and the reason "the peer reads
// nothing: N bytes wait to be written" or "the peer reads less than it is sent: N bytes wait to be
// written, M taken in T ms" (M > 0), N past the bound and below `most`.
void expect_lost_to_what_waits(Client& client, Verdict verdict, std::uint64_t most) {
    ASSERT_TRUE(client.wait([&] { return client.ended; }, 30s));
    client.wait_until_ended();
    EXPECT_EQ(client.close_code, WsClientBase::kAbnormalClose);
    const std::string& reason = client.close_reason;
    const std::string nothing = "the peer reads nothing: ";
    const std::string less = "the peer reads less than it is sent: ";
    const bool reads_nothing = reason.starts_with(nothing);
    ASSERT_TRUE(reads_nothing || reason.starts_with(less)) << reason;
    if (verdict != Verdict::Either) {
        EXPECT_EQ(reads_nothing, verdict == Verdict::ReadsNothing) << reason;
    }
    std::size_t digits = 0;
    const std::string numbers = reason.substr((reads_nothing ? nothing : less).size());
    const std::uint64_t waiting = std::stoull(numbers, &digits);
    EXPECT_GT(waiting, kBound) << reason;
    EXPECT_LT(waiting, most) << reason;
    EXPECT_THAT(
        numbers.substr(digits),
        ::testing::MatchesRegex(reads_nothing ? " bytes wait to be written"
                                              : " bytes wait to be written, [1-9][0-9]* taken in "
                                                "[0-9]+ ms"));
}

// A peer that pings as fast as the socket takes it and reads nothing: the socket answers every
// ping by itself, and the answers wait to be written. The connection is lost within a second of
// judging or at the ceiling, long before the peer's cap (the cap's pings would leave about
// 190 MiB waiting).
TEST_F(WsClientBaseTest, APeerThatPingsAndNeverReadsLosesTheConnection) {
    test::RawRoomPeer peer({"", 1 << 20, 64ull << 20, test::RawRoomPeer::Flood::PingsNeverReading});
    auto client = connect_to(peer);
    expect_lost_to_what_waits(*client, Verdict::Either, kCeiling + kAnswersToOneRead);
    EXPECT_LT(peer.flood_sent(), 32ull << 20);
    EXPECT_TRUE(peer.wait_for_ended(1, 20s));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsCanBeCapped = true;
// The socket's answers to pings come several times slower here.
constexpr std::size_t kAnswersSlowerBy = 4;
#else
constexpr bool kAllocationsCanBeCapped = false;
constexpr std::size_t kAnswersSlowerBy = 1;
#endif

// Peers that ping as fast as the socket takes it (pings of 125 bytes, the most a ping carries)
// and read the answers steadily or in steps, each less than its pings make the socket write (the
// paces are those of an optimised build, slower where the answers come slower): what waits grows,
// so the connection is lost within a second of judging or at the ceiling, told apart from a peer
// that reads nothing.
struct PingingReader {
    const char* name;
    test::RawRoomPeer::Pace read;
};

void PrintTo(const PingingReader& reader, std::ostream* out) {
    *out << reader.name;
}

const PingingReader kPingingReaders[] = {
    {"Steadily16MBps", {160'000, 10ms}},
    {"Steadily4MBps", {40'000, 10ms}},
    {"Every30ms256KiB", {256 << 10, 30ms}},
    {"Every20ms64KiB", {64 << 10, 20ms}},
};

class PingingReaders : public WsClientBaseTest,
                       public ::testing::WithParamInterface<PingingReader> {};

TEST_P(PingingReaders, LoseTheConnectionBeforeTheCeilingIsPassed) {
    const test::RawRoomPeer::Pace read = GetParam().read;
    test::RawRoomPeer peer({"", 1 << 20, 64ull << 20, test::RawRoomPeer::Flood::Pings},
                           {read.bytes / kAnswersSlowerBy, read.every});
    auto client = connect_to(peer);
    expect_lost_to_what_waits(*client, Verdict::ReadsLess, kCeiling + kAnswersToOneRead);
    EXPECT_TRUE(peer.wait_for_ended(1, 20s));
}

INSTANTIATE_TEST_SUITE_P(Paces, PingingReaders, ::testing::ValuesIn(kPingingReaders),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that reads, 256 kB a second, while its pings make the socket write more: what waits
// grows by about 2 MiB a second, never goes down, and stays far below the ceiling (the peer leaves
// at most 24 MiB of answers unread, whatever the machine's speed). The one-second judgement, not
// the ceiling, loses the connection: what waits did not go down although the peer took bytes.
TEST_F(WsClientBaseTest, AReaderThatNeverCatchesUpIsLostBelowTheCeiling) {
    constexpr std::uint64_t kMostUnread = 24 << 20;
    test::RawRoomPeer peer({"", 1 << 20, 256ull << 20,
                            test::RawRoomPeer::Flood::PingsGrowingTheUnread, 2 << 20, kMostUnread},
                           {2'560, 10ms});
    auto client = connect_to(peer);
    expect_lost_to_what_waits(*client, Verdict::ReadsLess, kMostUnread);
    EXPECT_LE(peer.most_unread_seen(), kMostUnread);
    EXPECT_TRUE(peer.wait_for_ended(1, 20s));
}

constexpr int kBurstFrames = 64;
const std::string kBurstBody(256 << 10, 'b');

// Sends a burst four times the bound, at once: the payload bytes sent, or nothing once the
// connection has ended.
std::optional<std::uint64_t> send_burst(Client& client) {
    std::uint64_t bytes = 0;
    for (int i = 0; i < kBurstFrames; ++i) {
        const std::string frame = std::to_string(i) + ":" + kBurstBody;
        try {
            client.send(frame);
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), failure_kind::kConnectionError);
            return std::nullopt;
        }
        bytes += frame.size();
    }
    return bytes;
}

// Our own frames to a peer that has stopped reading (its thread is held) pile up the same way.
TEST_F(WsClientBaseTest, FramesThePeerNeverReadsLoseTheConnection) {
    auto client = connect();
    room.freeze();
    const std::string frame(256 << 10, 'w');
    try {
        // 64 MiB at most, far past the ceiling and what the system's buffers take.
        for (int i = 0; i < 256 && !client->terminated(); ++i)
            client->send(frame, true);
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), failure_kind::kConnectionError);
    }
    expect_lost_to_what_waits(*client, Verdict::Either, kCeiling + frame.size() + 16);
    room.thaw();
}

// A peer that stops reading, and a burst of ours under the ceiling, after which nothing more
// happens on the socket: the connection is still lost, as one that reads nothing. Over TLS the
// bytes wait encrypted beneath the socket, and count the same.
TEST_F(WsClientBaseTest, ABurstToAFrozenPeerLosesTheConnectionWithNothingAfterIt) {
    test::TempDir folder;
    test::TestCertificateAuthority authority(folder.path());
    tls::add_trust_anchors(authority.authority_pem());
    struct Untrust {
        ~Untrust() { tls::clear_trust_anchors(); }
    } untrust;
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        test::FakeRoomSocket frozen(secure ? std::optional(authority.issue(test::LeafKind::Good))
                                           : std::nullopt);
        auto client = connect_to(frozen);
        frozen.freeze();
        EXPECT_TRUE(send_burst(*client).has_value());
        expect_lost_to_what_waits(*client, Verdict::ReadsNothing,
                                  kBurstFrames * (kBurstBody.size() + 16));
        frozen.thaw();
    }
}

// A burst of our own frames four times the bound, sent at once, to a peer that reads everything
// as it comes: the burst waits in the socket only until the system takes it, so every frame
// arrives and the connection stays.
TEST_F(WsClientBaseTest, ABurstPastTheBoundToAPeerThatReadsArrivesWhole) {
    auto client = connect();
    if (!send_burst(*client)) {
        ASSERT_TRUE(client->wait([&] { return client->ended; }));
        std::lock_guard lock(client->mutex);
        FAIL() << "ended with " << client->close_code << " " << client->close_reason;
    }
    const std::string last_head = std::to_string(kBurstFrames - 1) + ":";
    const auto last = room.wait_for_frame(
        [&](const auto& frame) { return frame.text.starts_with(last_head); }, 60s);
    {
        std::lock_guard lock(client->mutex);
        ASSERT_TRUE(last) << "ended: " << client->ended << " " << client->close_reason;
        EXPECT_FALSE(client->ended) << client->close_reason;
    }
    EXPECT_EQ(room.frame_count(), static_cast<std::size_t>(kBurstFrames));
    finish(*client);
    EXPECT_EQ(client->close_code, 1000);
}

// The same burst to a peer that reads slowly but steadily (500 kB/s, some 30 s for the burst):
// what waits goes down all the time, so the connection stays while the peer reads; at full speed
// later, the burst arrives whole.
TEST_F(WsClientBaseTest, ABurstToASlowSteadyReaderStaysUntilItIsRead) {
    test::RawRoomPeer peer({"", 1 << 20, 0, test::RawRoomPeer::Flood::Nothing}, {5'000, 10ms});
    auto client = connect_to(peer);
    const auto burst_bytes = send_burst(*client);
    ASSERT_TRUE(burst_bytes);
    // Three seconds of slow reading: past the system's buffers, what waits is judged three times.
    const bool ended_early = client->wait([&] { return client->ended; }, 3s);
    {
        std::lock_guard lock(client->mutex);
        ASSERT_FALSE(ended_early) << client->close_reason;
    }
    EXPECT_GT(peer.message_bytes_received(), 500'000u);
    peer.set_read_pace({});
    for (auto until = std::chrono::steady_clock::now() + 20s;
         peer.message_bytes_received() < *burst_bytes &&
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(peer.messages_received(), static_cast<std::size_t>(kBurstFrames));
    EXPECT_EQ(peer.message_bytes_received(), *burst_bytes);
    {
        std::lock_guard lock(client->mutex);
        EXPECT_FALSE(client->ended) << client->close_reason;
    }
    finish(*client);
    EXPECT_EQ(client->close_code, 1000);
}

// Run by the next test in a process of its own whose allocations are capped at 8 MB: the socket's
// own reading runs out of memory inside the endless message (where it gathers its fragments, far
// below the message bound), an error thrown inside the I/O thread's event handling.
TEST_F(WsClientBaseTest, DISABLED_OutOfMemoryInTheSocketsReading) {
    test::RawRoomPeer peer({"", 1 << 20, 96ull << 20});
    auto client = std::make_shared<Client>("ws://" + peer.host(), 10.0, HandshakeHeaders{});
    client->connect();
    ASSERT_TRUE(client->wait([&] { return client->ended; }, 60s));
    client->wait_until_ended();
    EXPECT_EQ(client->close_code, WsClientBase::kAbnormalClose);
    EXPECT_EQ(client->close_reason, "std::bad_alloc");
    EXPECT_TRUE(peer.wait_for_ended(1, 20s));
    // The process goes on: a new connection works.
    auto next = connect();
    room.push("after");
    EXPECT_TRUE(next->wait([&] { return !next->frames.empty(); }));
    finish(*next);
}

TEST_F(WsClientBaseTest, AnErrorInsideTheIoThreadLosesOnlyItsConnection) {
    if (!kAllocationsCanBeCapped)
        GTEST_SKIP() << "capping allocations needs a sanitizer's allocator";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString capped = "allocator_may_return_null=1:max_allocation_size_mb=8:detect_leaks=0";
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const QString before = env.value(name);
        env.insert(name, before.isEmpty() ? capped : before + ":" + capped);
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests",
                 "--gtest_filter=WsClientBaseTest.DISABLED_OutOfMemoryInTheSocketsReading"});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(120000);
    if (!finished)
        child.kill();
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace roomcore
