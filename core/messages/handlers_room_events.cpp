/*
 * Turns room event frames into the bot's state, its chat messages and notices for the page. Most
 * handlers first check a feature gate and the frame's action id. They then build text from the
 * body's fields with str() and pass it to put_message with a code, a user id and a trailing
 * number. on_song only updates cur_play_song, and on_audience only forwards data to the page.
 * Strict at() reads raise KeyError on a missing field; on_song_grab reads its optional fields with
 * get().
 */
#include <string>

#include "core/common/utf8_text.h"
#include "core/messages/dispatch_handlers.h"
#include "core/messages/dispatch_reactions.h"

namespace roomcore::dispatch {
namespace {

// C++ division truncates toward zero; this rounds toward negative infinity instead. For -7/2: q is
// -3, the remainder is nonzero and the signs differ, so q becomes -4. For 7/2, q stays 3.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

void on_song(RoomContext& ctx, const FrameView& body) {
    const FrameView name = body.at("songName");
    // A falsy name (empty text, 0, null) keeps the previous song.
    if (!name.truthy())
        return;
    std::string song = name.str();
    // A name longer than 15 by utf8_length is cut to a 12-long prefix plus "...", so a 20-long
    // name becomes 15 long.
    if (utf8_length(song) > 15)
        song = utf8_prefix(song, 12) + "...";
    ctx.cur_play_song = "《" + song + "》";
}

void on_song_score(RoomContext& ctx, const FrameView& envelope, const FrameView& body) {
    if (!gate("auto_like"))
        return;
    if (!envelope.at("actionId").equals(std::int64_t{1805}))
        return;
    const FrameView level = body.at("level");
    // SSS, SS, S and A ask for a like. B only posts the message, and any other level does nothing.
    const bool liked =
        level.equals("SSS") || level.equals("SS") || level.equals("S") || level.equals("A");
    if (!liked && !level.equals("B"))
        return;
    // The like is only sent after put_message accepts the message; when it returns false, nothing
    // more happens.
    if (!put_message(ctx, 1901, 0,
                     "主播倾情演唱的『" + body.at("songName").str() + "-" +
                         body.at("singerName").str() + "』获得『" + level.str() +
                         "』评分，大家快来点赞支持一下吧[/害羞]",
                     5000)) {
        return;
    }
    if (liked)
        ctx.like_song(body.at("kugouId").to_json(), body.at("songName").to_json());
}

void on_pk(RoomContext& ctx, const FrameView& body) {
    if (!gate("pk"))
        return;
    const FrameView action = body.at("actionId");
    if (action.equals("PK_START")) {
        put_message(ctx, 613, 0, "主播已开始PK，走过路过的宝宝动动你们的小手支持一下吧！", 1000);
        return;
    }
    if (!action.equals("PK_END"))
        return;
    const bool master = body.at("isMaster").truthy();
    const FrameView result = body.at("result");
    // The win test depends on the side: the master needs result 101, the other side 102. Any other
    // result posts nothing.
    const bool won = master ? result.equals(std::int64_t{101}) : result.equals(std::int64_t{102});
    if (!won)
        return;
    put_message(ctx, 613, 0,
                "恭喜主播赢的本场PK胜利，感谢首席粉丝『" + body.at("chiefFansNickName").str() +
                    "』的大力支持，么么哒~",
                1000);
}

void on_song_grab(RoomContext& ctx, const FrameView& body) {
    if (!gate("reward"))
        return;
    // get() rather than at(): a missing song or nickname only drops its part of the text instead
    // of raising.
    const FrameView song = body.get("songName");
    const FrameView user = body.get("userNickName");
    const std::string song_tip = song.truthy() ? "《" + song.str() + "》" : "";
    const std::string user_tip = user.truthy() ? "『" + user.str() + "』" : "";
    put_message(ctx, 300705, 0,
                "恭喜主播抢歌成功" + song_tip + "，点歌老板" + user_tip + "正狂奔而来~", 90000);
}

void on_star_task(RoomContext& ctx, const FrameView& body) {
    if (!gate("star_task"))
        return;
    if (!body.at("actionId").equals("day_awards"))
        return;
    put_message(ctx, 300312, 0,
                body.at("title").str() + "，" + body.at("content").str() + "[/鼓掌][/鼓掌][/鼓掌]",
                20000);
}

void on_level(RoomContext& ctx, std::int64_t cmd, const FrameView& body) {
    // The command picks both the gate and the field shown: 321 shows the nickname only, 331
    // starName and 332 richName. The user id comes from the body. Other commands are ignored.
    switch (cmd) {
        case 321:
            if (!gate("admin"))
                return;
            put_message(ctx, 321, body.at("userid").to_int(),
                        "恭喜『 " + body.at("nickname").str() +
                            " 』荣升管理，愿余生都有你[/鼓掌][/鼓掌][/鼓掌]",
                        9700);
            return;
        case 331:
            if (!gate("upgrade_star"))
                return;
            put_message(ctx, 331, body.at("userid").to_int(),
                        "恭喜可爱的『 " + body.at("nickname").str() + " 』升级〖" +
                            body.at("starName").str() + "〗[/鼓掌][/鼓掌][/鼓掌]",
                        9800);
            return;
        case 332:
            if (!gate("upgrade_rich"))
                return;
            put_message(ctx, 332, body.at("userid").to_int(),
                        "恭喜『 " + body.at("nickname").str() + " 』升级〖" +
                            body.at("richName").str() + "〗[/鼓掌][/鼓掌][/鼓掌]",
                        51000);
            return;
        default:
            return;
    }
}

void on_medal(RoomContext& ctx, const FrameView& body) {
    if (!gate("medal"))
        return;
    // Only medals whose userid equals ctx.aid are announced.
    if (!body.at("userid").equals(ctx.aid))
        return;
    // Seconds are floored to hours, then to days. For example, 90000 s gives 25 h, which gives 1
    // day. A negative time also rounds down: -1 s gives -1 h, then -1 day.
    const std::int64_t days = floor_div(floor_div(body.at("affectTime").to_int(), 3600), 24);
    put_message(ctx, 333, 0,
                "恭喜主播点亮" + std::to_string(days) + "天〖" + body.at("medalName").str() +
                    "〗勋章[/鼓掌][/鼓掌]",
                900);
}

void on_audience(RoomContext& ctx, const FrameView& body) {
    if (!body.at("actionId").equals("roomAuNumber"))
        return;
    // The audience data is wrapped as {code: 0, msg: "", data: …} before notify_page sends it
    // under code 6.
    Json data = Json::object();
    data["code"] = 0;
    data["msg"] = "";
    data["data"] = body.at("data").to_json();
    ctx.notify_page(6, data);
}

}  // namespace roomcore::dispatch
