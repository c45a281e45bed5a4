#pragma once
// The platform's room services added to a FakePlatformHttp: the socket scheduler (answering with
// the address of a FakeRoomSocket) and the song like. Answers can be scripted per call.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "tests/fakes/fake_platform_http.h"

namespace roomcore::test {

class FakeRoomSocket;

class FakePlatformRoom {
public:
    static constexpr const char* kSchedulerPath = "/socket_scheduler/pc/v2/address.jsonp";
    static constexpr const char* kSongLikePath = "/singlike/realsinglike/likeV2";

    // Registers both endpoints on `http`; the scheduler offers `room`'s address by default.
    FakePlatformRoom(FakePlatformHttp& http, const FakeRoomSocket& room);

    // {"code": 0, "data": {"soctoken": token, "protocol": "ws://", "addrs": [{"host": ...}]}}
    // ("wss://" for a room over TLS)
    Json scheduler_answer(const std::string& socket_token) const;
    // Scheduler replies in turn, the last one again once used up. Default: scheduler_answer with
    // a fresh socket token per request ("soctoken-1", "soctoken-2", ...).
    void script_scheduler(std::vector<ScriptedReply> replies);
    // Song-like replies in turn. Default: status 200, {"code": 0}.
    void script_song_like(std::vector<ScriptedReply> replies);

private:
    // Shared with the endpoint handlers, which may still run while this object goes away.
    struct State {
        std::mutex mutex;
        std::vector<ScriptedReply> scheduler_replies;
        std::size_t scheduler_next = 0;
        std::size_t scheduler_count = 0;
        std::vector<ScriptedReply> like_replies;
        std::size_t like_next = 0;
    };

    std::string room_host_;
    std::string room_protocol_;  // "ws://", or "wss://" for a room over TLS
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace roomcore::test
