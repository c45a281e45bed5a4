#pragma once
// A websocket peer on 127.0.0.1 (port chosen by the system) that writes its frames byte by byte,
// for what a server library never sends: a text message whose fragments never end, pings as
// fast as the socket takes them while what the client writes is read slowly or not at all, or
// text frames as fast as the socket takes them. It serves one connection at a time on its own
// threads: it answers the handshake, answers the client's first frame with a scripted text frame
// (the room's login answer) when one is given, and then floods the client until the client
// closes, the connection breaks, the flood's time is over or a cap of flood bytes is reached.
// While it reads, it answers pings, counts the client's messages and records the code of the
// client's close frame. It reads at a scripted pace, and its receive window is small and fixed,
// so what the system takes from the client follows that pace.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace roomcore::test {

class RawRoomPeer {
public:
    enum class Flood {
        // Text fragments of fragment_bytes, none of them the last; the client's frames are read.
        EndlessMessage,
        // Empty pings back to back; from the first one on nothing the client writes is read
        // until the cap is reached.
        PingsNeverReading,
        // Pings with the most payload a ping carries (125 bytes), back to back, while the
        // client's frames are read at the pace.
        Pings,
        // Pings with the most payload a ping carries, sent so that the answers the peer has not
        // read yet grow by `unread_growth_per_s` each second, up to `most_unread`, while the
        // client's frames are read at the pace: what waits in the client grows steadily however
        // fast the client answers, yet never nears a ceiling above `most_unread`.
        PingsGrowingTheUnread,
        // Nothing: the peer only reads, at the pace.
        Nothing,
        // Whole text frames as the FrameFlood says; the client's frames are read.
        Frames,
    };
    // `bytes` of what the client writes every `every`; all that comes when `every` is zero.
    struct Pace {
        std::size_t bytes = 0;
        std::chrono::milliseconds every{0};
    };
    struct Script {
        // Sent as one whole text frame once the client's first frame has arrived; when empty the
        // flood starts right after the handshake.
        std::string first_answer;
        std::size_t fragment_bytes = 1 << 20;
        // The flood stops after this many bytes (the fragments' payload, or the pings' frames),
        // so a client that never gives up does not take the machine's memory with it.
        std::uint64_t cap_bytes = 256ull << 20;
        Flood flood = Flood::EndlessMessage;
        // Flood::PingsGrowingTheUnread.
        std::uint64_t unread_growth_per_s = 0;
        std::uint64_t most_unread = 0;
    };
    // Flood::Frames: the flood's frame number i (from 0), back to back for `flood_for` and until
    // at least `least_frames` are written, then `after_flood` once; the peer then stays quiet (it
    // still reads and answers pings) until the client leaves.
    struct FrameFlood {
        std::function<std::string(std::uint64_t i)> frame;
        std::chrono::milliseconds flood_for{0};
        std::uint64_t least_frames = 0;
        std::string after_flood;
    };

    explicit RawRoomPeer(Script script);
    RawRoomPeer(Script script, Pace read);
    RawRoomPeer(Script script, FrameFlood frames);
    ~RawRoomPeer();
    RawRoomPeer(const RawRoomPeer&) = delete;
    RawRoomPeer& operator=(const RawRoomPeer&) = delete;

    int port() const { return port_; }
    std::string host() const;  // "127.0.0.1:PORT"

    // Waits until `n` connections have ended.
    bool wait_for_ended(std::size_t n, std::chrono::milliseconds timeout) const;
    // Bytes of the flood written on the newest connection (counted as the cap counts them).
    std::uint64_t flood_sent() const;
    // The code of the newest connection's close frame from the client, -1 when none came.
    int client_close_code() const;
    // The client's whole messages read on the newest connection, and their payload bytes.
    std::size_t messages_received() const;
    std::uint64_t message_bytes_received() const;
    // Flood::PingsGrowingTheUnread: the largest count of answers' bytes not yet read so far.
    std::uint64_t most_unread_seen() const;
    // From now on the peer reads at `pace`.
    void set_read_pace(Pace pace);
    // Frames: waits until the flood of the newest connection is over (`after_flood` written);
    // the number of the flood's frames written whole, nothing when `timeout` passed first.
    std::optional<std::uint64_t> wait_for_flood_end(std::chrono::milliseconds timeout) const;

private:
    RawRoomPeer(Script script, Pace read, FrameFlood frames);
    void accept_loop();
    void serve(int fd);
    // Frames: the flood; false once the connection is broken.
    template <class Write>
    bool flood_frames(Write& write);
    // PingsGrowingTheUnread: the flood; false once the connection is broken.
    template <class Write>
    bool grow_the_unread(Write& write, const std::atomic<std::uint64_t>& answers_read);

    const Script script_;
    const FrameFlood frames_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> pace_bytes_{0};
    std::atomic<std::int64_t> pace_every_ms_{0};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t ended_ = 0;            // guarded by mutex_
    std::uint64_t sent_ = 0;           // guarded by mutex_
    int close_code_ = -1;              // guarded by mutex_
    std::size_t messages_ = 0;         // guarded by mutex_
    std::uint64_t message_bytes_ = 0;  // guarded by mutex_
    std::uint64_t most_unread_ = 0;    // guarded by mutex_
    bool first_frame_ = false;         // guarded by mutex_ (newest connection)
    bool client_closed_ = false;       // guarded by mutex_ (newest connection)
    std::optional<std::uint64_t>
        flood_frames_;  // guarded by mutex_ (newest connection, at its end)
};

}  // namespace roomcore::test
