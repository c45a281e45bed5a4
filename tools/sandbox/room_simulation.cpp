/*
 * Builds the JSON frames of the simulated room and pushes them into the fake room socket. Each
 * tick() sends one frame from next_frame() while the newest connection is open, and every
 * kAudienceEvery-th such tick also an audience frame. next_frame() cycles through four kinds by
 * counter_: two entries, a gift, then a chat. The room id and the bot account are asked for
 * through the callbacks at every frame, so a new binding or a new login shows in the very next
 * frame.
 */
#include "tools/sandbox/room_simulation.h"

#include <QRandomGenerator>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/common/clock.h"

namespace sandbox {

namespace {

using roomcore::Json;

const std::string kNames[] = {"阿花", "小明", "路人", "星星", "Luna"};

std::int64_t now_s() {
    return static_cast<std::int64_t>(roomcore::clock::now_s());
}

struct Viewer {
    int number = 0;
    std::string name;
    std::int64_t uid = 0;
};

// One of the room's forty regular viewers, at random.
Viewer any_viewer() {
    // bounded(40) gives 0 to 39, and the name and uid follow from the number alone, so the same
    // viewer keeps its name: 7 gives kNames[7 % 5] + "7" and uid 100007.
    const int number = static_cast<int>(QRandomGenerator::global()->bounded(40));
    return {number, kNames[number % std::size(kNames)] + std::to_string(number), 100000 + number};
}

}  // namespace

RoomSimulation::RoomSimulation(std::function<std::int64_t()> room_id, std::int64_t host_uid,
                               std::function<Json()> bot_account, int large_gift_every)
    : room_id_(std::move(room_id)),
      host_uid_(host_uid),
      bot_account_(std::move(bot_account)),
      large_gift_every_(std::max(1, large_gift_every)) {}

void RoomSimulation::tick(roomcore::test::FakeRoomSocket& room) {
    const auto connections = room.connections();
    // Only the last connection counts; with none, or with it ended, nothing is pushed and ticks_
    // stays as it is.
    if (connections.empty() || connections.back().ended)
        return;
    room.push(next_frame().dump());
    // ticks_ counts only ticks that pushed a frame; with kAudienceEvery 5 the 5th, 10th, ... also
    // push the audience number.
    if (++ticks_ % kAudienceEvery == 0)
        room.push(audience_frame().dump());
}

Json RoomSimulation::audience_frame() {
    // bounded(9) minus 3 is a step from -3 to +5, one up on average, kept between 60 and 400: from
    // 120 a draw of 8 gives 125.
    audience_ = std::clamp<std::int64_t>(
        audience_ + static_cast<std::int64_t>(QRandomGenerator::global()->bounded(9)) - 3, 60, 400);
    return {{"cmd", 301005},
            {"content",
             {{"time", now_s()},
              {"roomid", room_id_()},
              {"content", {{"actionId", "roomAuNumber"}, {"data", {{"num", audience_}}}}}}}};
}

Json RoomSimulation::chat_frame() {
    const Viewer viewer = any_viewer();
    // A record without "uid" or "nickname" yields 0 or an empty name through value().
    const Json bot = bot_account_();
    return {{"cmd", 501},
            {"content",
             {{"time", now_s()},
              {"roomid", room_id_()},
              {"content",
               {{"senderid", viewer.uid},
                {"sendername", viewer.name},
                {"receiverid", bot.value("uid", Json(0))},
                {"receivername", bot.value("nickname", Json(""))},
                {"chatmsg", "主播好，今天唱什么？"},
                {"issecrect", 0}}}}}};
}

Json RoomSimulation::next_frame() {
    const std::int64_t rid = room_id_();
    const Viewer viewer = any_viewer();
    const std::string& name = viewer.name;
    const std::int64_t uid = viewer.uid;
    // Post-increment: counter_ values 0 and 1 give entries, 2 a gift, 3 a chat, then again; the
    // gift case sees counter_ already raised, so gifts carry offset and msgId 3, 7, 11, ...
    switch (counter_++ % 4) {
        case 0:
        case 1:
            return {{"cmd", 201},
                    {"content",
                     {{"time", now_s()},
                      {"roomid", rid},
                      {"ext", ""},
                      {"content",
                       {{"userid", uid},
                        {"richlevel", viewer.number % 10},
                        {"nickname", name},
                        {"wellcomes", "欢迎%nick来到直播间"}}}}}};
        case 2: {
            // gifts_ counts gifts only; with 30 the 30th, 60th, ... gift is large, and with 1
            // every gift is.
            const bool large = ++gifts_ % large_gift_every_ == 0;
            return {{"cmd", 601},
                    {"offset", counter_},
                    {"msgId", "g" + std::to_string(counter_)},
                    {"rpt", 0},
                    {"content",
                     {{"pvalue", large ? kLargeGiftValue : 10},
                      {"senderid", uid},
                      {"time", now_s()},
                      {"content",
                       {{"giftid", large ? 5002 : 5001},
                        {"num", 1},
                        {"giftname", large ? "跑车" : "小心心"},
                        {"sendername", name},
                        {"receiverid", host_uid_},
                        {"senderrichlevel", 3},
                        {"roomid", rid},
                        {"receiverkgid", 30003},
                        {"receivername", "演示主播"}}}}}};
        }
        default:
            return chat_frame();
    }
}

}  // namespace sandbox
