/*
 * Adds the socket scheduler and song-like endpoints to a FakePlatformHttp. Both handlers capture
 * the shared State rather than this, so the scripts stay alive as long as a server thread can
 * still answer. Each handler holds the state mutex only to pick its reply, and it sleeps and
 * writes the response after releasing it. A scripted list is served in turn, with its last entry
 * repeated; with no list, a default answer is built.
 */
#include "tests/fakes/fake_platform_room.h"

#include <httplib.h>

#include <thread>

#include "tests/fakes/fake_room_socket.h"

namespace roomcore::test {
namespace {

void apply(const ScriptedReply& reply, httplib::Response& res) {
    if (reply.delay.count() > 0)
        std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type);
}

// Callers pass only a non-empty list. With three replies, calls one to three get entries 0 to 2
// and every later call gets entry 2, while next keeps counting.
ScriptedReply next_of(const std::vector<ScriptedReply>& replies, std::size_t& next) {
    const std::size_t at = std::min(next, replies.size() - 1);
    ++next;
    return replies[at];
}

Json answer_for(const std::string& protocol, const std::string& host,
                const std::string& socket_token) {
    return {{"code", 0},
            {"data",
             {{"soctoken", socket_token},
              {"protocol", protocol},
              {"addrs", Json::array({Json{{"host", host}}})}}}};
}

}  // namespace

FakePlatformRoom::FakePlatformRoom(FakePlatformHttp& http, const FakeRoomSocket& room)
    : room_host_(room.host()), room_protocol_(room.secure() ? "wss://" : "ws://") {
    // The handler captures its own copies of the host and protocol taken at construction, together
    // with the shared state pointer.
    http.on_get(kSchedulerPath, [state = state_, protocol = room_protocol_, host = room_host_](
                                    const httplib::Request&, httplib::Response& res) {
        ScriptedReply reply;
        {
            std::lock_guard lock(state->mutex);
            // Counts every scheduler request, scripted or not, and script_scheduler never resets
            // it. So two default answers, followed by script_scheduler({}), make the next token
            // "soctoken-3".
            ++state->scheduler_count;
            if (state->scheduler_replies.empty()) {
                reply.body =
                    answer_for(protocol, host, "soctoken-" + std::to_string(state->scheduler_count))
                        .dump();
            } else {
                reply = next_of(state->scheduler_replies, state->scheduler_next);
            }
        }
        // Any delay is slept here, outside the lock, so a slow reply does not block the other
        // endpoint or a concurrent script call.
        apply(reply, res);
    });
    http.on_post(kSongLikePath, [state = state_](const httplib::Request&, httplib::Response& res) {
        ScriptedReply reply;
        {
            std::lock_guard lock(state->mutex);
            if (state->like_replies.empty()) {
                reply.body = R"({"code": 0})";
            } else {
                reply = next_of(state->like_replies, state->like_next);
            }
        }
        apply(reply, res);
    });
}

Json FakePlatformRoom::scheduler_answer(const std::string& socket_token) const {
    return answer_for(room_protocol_, room_host_, socket_token);
}

void FakePlatformRoom::script_scheduler(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->scheduler_replies = std::move(replies);
    state_->scheduler_next = 0;
}

void FakePlatformRoom::script_song_like(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->like_replies = std::move(replies);
    state_->like_next = 0;
}

}  // namespace roomcore::test
