/*
 * Drives the room dispatcher end to end. Each test builds frame text with the helpers below and
 * passes it to handler_data, or to dispatch_frame, together with a RoomRecorder. It then checks
 * what the recorder saw: sent acknowledgements, queued bot messages, spoken requests, captures,
 * notices, chat records and likes. Settings live in one shared config that set_switch and config()
 * change, so the fixture resets it and reseeds the random source before every test. Table-driven
 * tests reset it again before each case. The tests read room.messages() as holding only the
 * messages queued since the previous read.
 */
#include "core/messages/dispatcher.h"
#include "core/messages/entrant_info.h"

#include <gtest/gtest.h>

#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/common/random_source.h"
#include "core/messages/dispatch_reactions.h"
#include "tests/messages/room_recorder.h"
#include "tests/support/test_env.h"

namespace roomcore {
namespace {

using test::kBot;
using test::kHost;
using test::set_switch;

// {"cmd": cmd, "content": envelope + {"content": body}} as text (a whole number past 64 bits
// with its digits).
std::string frame_text(Json cmd, Json envelope, Json body, Json top = Json::object()) {
    // The command goes in first, then any extra top-level fields from `top`, so a `top` entry
    // named "cmd" would replace it.
    Json frame = Json::object();
    frame["cmd"] = std::move(cmd);
    for (auto& [k, v] : top.items())
        frame[k] = v;
    // A null body leaves the envelope without an inner "content" key; the Sanctions test uses this
    // to send an 803 frame with no body at all.
    if (!body.is_null())
        envelope["content"] = std::move(body);
    // The envelope always becomes the frame's "content", even when it is empty, so every frame
    // built here has an envelope.
    frame["content"] = std::move(envelope);
    // Compact separators give the frame one fixed text, which the hand-written expected
    // acknowledgements and the raw-text frames elsewhere can be compared against.
    return json_text(frame, JsonSeparators::Compact, false);
}

// Each test gets its own fresh RoomRecorder `room`, but the config behind set_switch and config()
// is shared by every test and every recorder.
class Dispatcher : public ::testing::Test {
protected:
    // Runs before every TEST_F, so no test sees switches or random state left over by an earlier
    // one.
    void SetUp() override {
        // Puts the shared settings back to their test defaults; without this, a switch turned off
        // in one test would still be off in the next.
        test::reset_test_config();
        // The fixed seed makes every random pick repeat from run to run, so tests such as the
        // thanks-phrase one always see the same mix of choices.
        random::seed_for_tests(7);
    }
    // Collects everything the dispatcher makes the room do; tests also set its ids, answers and
    // flags before a frame to steer the handling.
    test::RoomRecorder room;
};

// ---- routing -------------------------------------------------------------------------------

TEST_F(Dispatcher, RoutingRules) {
    // Text that is valid for the router but leads nowhere must pass silently: a bare "H", a listed
    // type with no envelope, and a cmd given as text.
    handler_data(room, "H");
    handler_data(room, R"({"cmd":602})");
    handler_data(room, R"({"cmd":1300})");
    // "201" is a text, not the number 201, so this frame is not treated as an entry even though
    // its body has a userid.
    handler_data(room, R"({"cmd":"201","content":{"content":{"userid":1}}})");
    // An unlisted numeric type is ignored as long as it carries an envelope; the same type without
    // one fails just below.
    handler_data(room, R"({"cmd":4242,"content":{}})");
    // None of the ignored frames may send anything or queue any message.
    EXPECT_TRUE(room.sent.empty());
    EXPECT_TRUE(room.messages().empty());
    // An unlisted type without envelope, and text that is not JSON, fail.
    EXPECT_THROW(handler_data(room, R"({"cmd":4242})"), Failure);
    // Plain text and a JSON array both fail, because only a JSON object can be a frame.
    EXPECT_THROW(handler_data(room, "abc"), Failure);
    EXPECT_THROW(handler_data(room, "[1]"), Failure);
}

// Before sign-in only a 901 frame is handled, and it goes to login_auth; every other type is
// dropped, even one that would normally be acknowledged.
TEST_F(Dispatcher, BeforeSignInOnlyTheLoginAnswerIsHandled) {
    room.auth_success = false;
    // This gift frame carries every field an acknowledgement needs, yet nothing may be sent while
    // auth_success is false.
    handler_data(room, frame_text(601, {{"senderid", 1}}, {{"giftid", 1}},
                                  {{"offset", 1}, {"msgId", 1}, {"rpt", 0}}));
    handler_data(room, frame_text(201, Json::object(), {{"userid", 5}}));
    EXPECT_TRUE(room.sent.empty());
    // The whole frame reaches login_auth as it came, so the status sits two "content" levels down
    // in what the recorder kept.
    handler_data(room, frame_text(901, Json::object(), {{"status", 1}, {"type", 1}}));
    ASSERT_EQ(room.logins.size(), 1u);
    EXPECT_EQ(room.logins[0]["content"]["content"]["status"], 1);
    // After sign-in a 901 is a status message and never reaches login_auth again.
    room.auth_success = true;
    // Errno 610 of type 2 gets neither a login call nor a notice; the Sanctions table shows the
    // same outcome for this refusal.
    handler_data(room, frame_text(901, {{"errorno", 610}, {"type", 2}}, Json::object()));
    EXPECT_EQ(room.logins.size(), 1u);
    EXPECT_TRUE(room.notices.empty());
}

// ---- gifts -----------------------------------------------------------------------------------

Json gift_body(Json over = Json::object()) {
    // The default gift: one rose from 小明 to the host in room 100100, with sender rich level 5, so
    // every threshold at its default lets it through.
    Json body = {{"giftid", 1000},        {"num", 1},
                 {"giftname", "玫瑰"},    {"sendername", "小明"},
                 {"receiverid", kHost},   {"senderrichlevel", 5},
                 {"roomid", 100100},      {"receiverkgid", 1},
                 {"receivername", "主播"}};
    // An override with a null value deletes the key, so a test can drop a field entirely; any
    // other value replaces or adds the field.
    for (auto& [k, v] : over.items()) {
        if (v.is_null()) {
            body.erase(k);
        } else {
            body[k] = v;
        }
    }
    // The body is returned alone; gift_frame wraps it with an envelope and the acknowledgement
    // fields.
    return body;
}

// Wraps a gift body in a 601 frame whose envelope defaults to a fixed time and sender 42; the
// envelope overrides follow the same null-deletes rule as gift_body.
std::string gift_frame(Json envelope, Json body) {
    Json env = {{"time", 1700000000}, {"senderid", 42}};
    for (auto& [k, v] : envelope.items()) {
        if (v.is_null()) {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    // Offset 12, msgId "m-1" and rpt 0 are what the acknowledgement echoes, so the expected ack
    // texts throughout the file end with these three values.
    return frame_text(601, env, std::move(body), {{"offset", 12}, {"msgId", "m-1"}, {"rpt", 0}});
}

// The acknowledgement is sent before any other work on the gift, and the values it copies keep
// their JSON types.
TEST_F(Dispatcher, GiftAcknowledgementComesFirstAndKeepsTypes) {
    // Even a gift that gets nothing else is acknowledged.
    handler_data(room, gift_frame({{"pvalue", 10}}, gift_body({{"actionId", "worship"}})));
    ASSERT_EQ(room.sent.size(), 1u);
    // The acknowledgement is cmd 211, then the room's two ids, then the frame's offset, msgId and
    // rpt, in that order and as compact text.
    EXPECT_EQ(room.sent[0],
              R"({"cmd":211,"roomId":100100,"kugouId":200200,"offset":12,"msgId":"m-1","rpt":0})");
    EXPECT_TRUE(room.messages().empty());
    // Missing "rpt": nothing is sent and the frame fails.
    EXPECT_THROW(handler_data(room, frame_text(601, {{"senderid", 1}}, gift_body(),
                                               {{"offset", 1}, {"msgId", 1}})),
                 Failure);
    // Still one sent text: the frame without "rpt" failed without sending a partial
    // acknowledgement.
    EXPECT_EQ(room.sent.size(), 1u);
}

// A settings change made while a frame is handled is seen by the frame's later reads: here the
// announcement itself replaces the switch map, turning "tts_both" off, so no thanks follow.
TEST_F(Dispatcher, SwitchMapReplacedDuringAFrameIsSeenByItsLaterReads) {
    // Each time a gift is announced, this recorder turns "tts_both" off by replacing the whole
    // "switch" map, not by setting one key.
    class ReplacingRoom : public test::RoomRecorder {
    public:
        void play_tts_sound(const std::string& request_json) override {
            test::RoomRecorder::play_tts_sound(request_json);
            // Takes a copy of the current switch map, changes one entry and puts the whole map
            // back, so any remembered reads of the old map become stale.
            Json switches = config().get("/switch");
            switches["tts_both"] = 0;
            config().replace("switch", std::move(switches));
        }
    } replacing;
    // With "tts" and "tts_both" on, a 1000-coin gift is both announced and thanked, as the
    // GiftValue table's "announced and thanked" case shows.
    set_switch("tts", 1);
    set_switch("tts_both", 1);
    handler_data(replacing, gift_frame({{"pvalue", 1000}}, gift_body()));
    // The announcement happened, but the later "tts_both" read saw the replaced map, so no thanks
    // were queued.
    EXPECT_EQ(replacing.tts.size(), 1u);
    EXPECT_TRUE(replacing.messages().empty());
    // The next frame reads the new map too: announced again, still no thanks.
    handler_data(replacing, gift_frame({{"pvalue", 1000}}, gift_body()));
    EXPECT_EQ(replacing.tts.size(), 2u);
    EXPECT_TRUE(replacing.messages().empty());
    // Without the replacement the same frame is announced and thanked.
    set_switch("tts_both", 1);
    handler_data(room, gift_frame({{"pvalue", 1000}}, gift_body()));
    EXPECT_EQ(room.messages().size(), 1u);
}

// Reads remember recent settings by where the key's text lies; a buffer reused for another name
// must still read that name's own value (or fail like it).
TEST_F(Dispatcher, SettingReadsFollowTheKeyTextNotItsAddress) {
    // The two switches get different values so that a read which wrongly reused the other key's
    // remembered value would show up.
    set_switch("welcome", 1);
    set_switch("auto_jp", 0);
    // The key and map names live in strings that are reused below, so successive reads pass the
    // same buffer holding different text.
    std::string key = "welcome";
    std::string map = "switch";
    // The second pass repeats every read after the first pass has already given each key and map a
    // remembered value.
    for (int pass = 0; pass < 2; ++pass) {
        key.assign("welcome");
        EXPECT_TRUE(dispatch::switch_on(key));
        key.assign("auto_jp");  // same length, same buffer
        // Same buffer and same length as "welcome", but the value must be that of "auto_jp".
        EXPECT_FALSE(dispatch::switch_on(key));
        key.assign("no_such");
        // An unknown switch name fails, even though the buffer just held a valid one.
        EXPECT_THROW(dispatch::switch_on(key), Failure);
        map.assign("switch");
        EXPECT_EQ(dispatch::setting(map, "welcome"), 1);
        map.assign("swatch");
        // "swatch" names no settings map, so this read fails, unlike the same buffer holding
        // "switch" a moment before.
        EXPECT_THROW(dispatch::setting(map, "welcome"), Failure);
    }
    // Changing "auto_jp" between reads must show in the next read, so no remembered value may
    // outlive the change.
    set_switch("auto_jp", 1);  // a change is seen by the next read
    key.assign("auto_jp");
    EXPECT_TRUE(dispatch::switch_on(key));
    // These reads ran outside any frame, so the test ends them itself before returning.
    dispatch::end_frame_settings();
}

// The frame's "offset", "msgId" and "rpt" are copied into the acknowledgement with their types and
// values unchanged, whatever they hold.
TEST_F(Dispatcher, GiftAcknowledgementWritesEachValueAsTheFrameCarriesIt) {
    struct Case {
        const char* top;  // the frame's own "offset", "msgId" and "rpt"
        const char* ack_tail;
    };
    // The cases cover a negative number, an unsigned value past INT64_MAX, a fraction, texts with
    // escaped quotes and non-ASCII characters, null, an array and an object.
    const Case cases[] = {
        {R"("offset":-3,"msgId":18446744073709551615,"rpt":1.5)",
         R"("offset":-3,"msgId":18446744073709551615,"rpt":1.5})"},
        {R"("offset":"7","msgId":"消息\"1\"","rpt":null)",
         R"("offset":"7","msgId":"\u6d88\u606f\"1\"","rpt":null})"},
        {R"("offset":[1,{"a":true}],"msgId":{},"rpt":1e20)",
         R"("offset":[1,{"a":true}],"msgId":{},"rpt":1e+20})"},
    };
    for (const Case& c : cases) {
        // Cleared so that each case checks only its own acknowledgement.
        room.sent.clear();
        // Built by hand so that the top fields appear exactly as written in the case; the
        // "worship" action keeps the frame from doing anything but acknowledge.
        handler_data(room, std::string(R"({"cmd":601,)") + c.top +
                               R"(,"content":{"senderid":1,"content":{"actionId":"worship",)" +
                               R"("giftid":1}}})");
        ASSERT_EQ(room.sent.size(), 1u) << c.top;
        EXPECT_EQ(room.sent[0],
                  std::string(R"({"cmd":211,"roomId":100100,"kugouId":200200,)") + c.ack_tail);
    }
}

// The acknowledgement's room ids are written as each room holds them, whatever the room before it
// on the same thread held.
TEST_F(Dispatcher, GiftAcknowledgementFollowsTheRoomsIds) {
    // Each case gives the recorder its own room id and second id, and the acknowledgement must
    // write them in the type each holds.
    struct Case {
        Json rid;
        Json kid;
        const char* head;
    };
    // The cases include a text id, floats with .0, negative zero, a non-ASCII text and null. The
    // plain integer cases that follow other kinds show that nothing carries over from the room
    // handled before.
    const Case cases[] = {
        {100100, 200200, R"({"cmd":211,"roomId":100100,"kugouId":200200,)"},
        {"100100", 200200, R"({"cmd":211,"roomId":"100100","kugouId":200200,)"},
        {100100.0, 200200, R"({"cmd":211,"roomId":100100.0,"kugouId":200200,)"},
        {100100, 200200.0, R"({"cmd":211,"roomId":100100,"kugouId":200200.0,)"},
        {100100, 200200, R"({"cmd":211,"roomId":100100,"kugouId":200200,)"},
        {std::uint64_t{100100}, 7, R"({"cmd":211,"roomId":100100,"kugouId":7,)"},
        {-0.0, 0.0, R"({"cmd":211,"roomId":-0.0,"kugouId":0.0,)"},
        {0.0, -0.0, R"({"cmd":211,"roomId":0.0,"kugouId":-0.0,)"},
        {"房间", nullptr, R"({"cmd":211,"roomId":"\u623f\u95f4","kugouId":null,)"},
        {100100, 200200, R"({"cmd":211,"roomId":100100,"kugouId":200200,)"},
    };
    // One parser serves every case, so the standalone acknowledgement path also runs with state
    // left by earlier frames.
    FrameParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // A fresh recorder per case, but all on the same thread, which is what the ordering of the
        // cases tests.
        test::RoomRecorder r;
        r.rid = c.rid;
        r.kid = c.kid;
        handler_data(r, gift_frame({{"pvalue", 10}}, gift_body({{"actionId", "worship"}})));
        ASSERT_EQ(r.sent.size(), 1u);
        EXPECT_EQ(r.sent[0], std::string(c.head) + R"("offset":12,"msgId":"m-1","rpt":0})");
        // gift_ack_text on a freshly parsed frame must build the very text that handler_data sent,
        // so both ways of making the acknowledgement agree.
        EXPECT_EQ(gift_ack_text(r, parse_frame(parser, gift_frame(Json::object(), gift_body()))),
                  r.sent[0]);
    }
}

// Whether a gift id is in the no-thanks list goes by value as the dynamic rules compare: numbers
// by numeric value, texts by content, never a number with a text.
TEST_F(Dispatcher, NoThanksListMembership) {
    // Each case pairs a gift id with a "no_thanks_gid_list" value; thanked means the id was not
    // found in the list.
    struct Case {
        Json giftid;
        Json list;
        bool thanked;
    };
    // Numbers match by numeric value, so 1657 equals 1657.0 and a uint64 1657; true matches 1 and
    // false matches 0. A number never matches the text "1657".
    const Case cases[] = {
        {1657, Json::array({1657}), false},
        {1657, Json::array({"1657"}), true},
        {"1657", Json::array({1657}), true},
        {"1657", Json::array({"1657"}), false},
        {"1657", Json::array({"16570"}), true},
        {1657, Json::array({1657.0}), false},
        {1657.0, Json::array({1657}), false},
        {1657.5, Json::array({1657}), true},
        {1, Json::array({true}), false},
        {true, Json::array({1}), false},
        {0, Json::array({false, nullptr}), false},
        {1657, Json::array({nullptr, "x", Json::array({1657}), 1657}), false},
        {1657, Json::array({Json::array({1657}), Json{{"1657", 1}}}), true},
        {1657, Json::array({std::uint64_t{1657}}), false},
        {std::uint64_t{18446744073709551615u}, Json::array({-1}), true},
        {-1, Json::array({std::uint64_t{18446744073709551615u}}), true},
        {std::uint64_t{18446744073709551615u}, Json::array({std::uint64_t{18446744073709551615u}}),
         false},
        {1657, Json::array(), true},
        // A map is searched by its keys, which are texts; a text by its parts.
        {"1657", Json{{"1657", 0}}, false},
        {1657, Json{{"1657", 0}}, true},
        {"65", "1657,1941", false},
        {"1942", "1657,1941", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.giftid.dump() + " in " + c.list.dump());
        // Each case starts from default settings, because set_switch changes the shared config
        // that the next case would otherwise inherit.
        test::reset_test_config();
        set_switch("no_thanks_gid_list", c.list);
        test::RoomRecorder r;
        // A 10-coin gift clears every default threshold, so membership in the list is the only
        // thing that decides whether it is thanked.
        handler_data(r, gift_frame({{"pvalue", 10}}, gift_body({{"giftid", c.giftid}})));
        EXPECT_EQ(r.messages().size(), c.thanked ? 1u : 0u);
    }
    // A number is never looked for in a text, and nothing in a number.
    for (const Json& list : {Json("1657"), Json(1657), Json(nullptr)}) {
        SCOPED_TRACE(list.dump());
        test::reset_test_config();
        set_switch("no_thanks_gid_list", list);
        test::RoomRecorder r;
        EXPECT_THROW(handler_data(r, gift_frame({{"pvalue", 10}}, gift_body({{"giftid", 1657}}))),
                     Failure);
        EXPECT_TRUE(r.messages().empty());
    }
}

// Runs one gift per case and checks the acknowledgement, the capture, the spoken announcement, and
// the thanks with its weight, all together.
TEST_F(Dispatcher, GiftValueThanksAnnouncementAndCapture) {
    struct Case {
        const char* name;
        Json envelope;
        Json body;
        Json switches;
        // An empty capture text means no capture is expected; a capture is written as the coin
        // value, a dash and the gift name.
        const char* capture;  // "" = none
        bool announced;
        // An empty optional means no thanks message; otherwise it holds the weight the thanks must
        // carry.
        std::optional<std::int64_t> thanks_weight;
    };
    const Case cases[] = {
        {"plain gift", {{"pvalue", 10}}, gift_body(), {}, "", false, 10},
        {"capture at 2000", {{"pvalue", 2000}}, gift_body(), {}, "2000-玫瑰", false, 2000},
        {"no capture at 1999", {{"pvalue", 1999}}, gift_body(), {}, "", false, 1999},
        {"album price once",
         {{"pvalue", nullptr}},
         gift_body({{"actionId", "digitAlbum"}, {"price", 30}, {"num", 2}, {"isAlbum", 2}}),
         {},
         "",
         false,
         30},
        {"price times num",
         {{"pvalue", nullptr}},
         gift_body({{"actionId", "digitAlbum"}, {"price", 30}, {"num", 2}}),
         {},
         "",
         false,
         60},
        {"zero value no price", {{"pvalue", 0}}, gift_body(), {}, "", false, 0},
        {"gift 2336 is num times ten",
         {{"pvalue", 999999}},
         gift_body({{"giftid", 2336}, {"num", 5}}),
         {},
         "",
         false,
         50},
        {"no-thanks id", {{"pvalue", 5000}}, gift_body({{"giftid", 1657}}), {}, "", false, {}},
        {"text id 582", {{"pvalue", 5000}}, gift_body({{"giftid", "582"}}), {}, "", false, {}},
        {"numeric 582 is thanked", {{"pvalue", 5}}, gift_body({{"giftid", 582}}), {}, "", false, 5},
        {"to someone else", {{"pvalue", 5000}}, gift_body({{"receiverid", 77}}), {}, "", false, {}},
        {"host's own gift: capture only",
         {{"pvalue", 3000}, {"senderid", kHost}},
         gift_body(),
         {{"tts", 1}},
         "3000-玫瑰",
         false,
         {}},
        {"bot's gift: capture only",
         {{"pvalue", 3000}, {"senderid", kBot}},
         gift_body(),
         {},
         "3000-玫瑰",
         false,
         {}},
        {"announced only", {{"pvalue", 1000}}, gift_body(), {{"tts", 1}}, "", true, {}},
        {"announced and thanked",
         {{"pvalue", 1000}},
         gift_body(),
         {{"tts", 1}, {"tts_both", 1}},
         "",
         true,
         1000},
        {"small gift thanked not announced",
         {{"pvalue", 999}},
         gift_body(),
         {{"tts", 1}},
         "",
         false,
         999},
        {"level below thanks_level",
         {{"pvalue", 1000}},
         gift_body({{"senderrichlevel", 2}}),
         {{"tts", 1}, {"tts_both", 1}, {"thanks_level", 3}},
         "",
         true,
         {}},
        {"below thanks_coin", {{"pvalue", 10}}, gift_body(), {{"thanks_coin", 11}}, "", false, {}},
        {"thanks off", {{"pvalue", 10}}, gift_body(), {{"thanks", 0}}, "", false, {}},
        {"thanks_gift off", {{"pvalue", 10}}, gift_body(), {{"thanks_gift", ""}}, "", false, {}},
        {"anchorAlbum passes",
         {{"pvalue", 7}},
         gift_body({{"actionId", "anchorAlbum"}}),
         {},
         "",
         false,
         7},
        {"actionId 0 passes", {{"pvalue", 7}}, gift_body({{"actionId", 0}}), {}, "", false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the shared config and then applies only its own switches.
        test::reset_test_config();
        for (auto& [k, v] : c.switches.items())
            set_switch(k, v);
        test::RoomRecorder r;
        handler_data(r, gift_frame(c.envelope, c.body));
        // Every case, thanked or not, sends exactly one acknowledgement.
        EXPECT_EQ(r.sent.size(), 1u);
        // A non-empty capture text means exactly that one capture is expected.
        if (*c.capture) {
            EXPECT_EQ(r.captures, std::vector<std::string>{c.capture});
        } else {
            EXPECT_TRUE(r.captures.empty());
        }
        EXPECT_EQ(r.tts.size(), c.announced ? 1u : 0u);
        const auto msgs = r.messages();
        if (c.thanks_weight) {
            ASSERT_EQ(msgs.size(), 1u);
            // Thanks are always kind 601, and their weight is the value worked out from the case.
            EXPECT_EQ(msgs[0].kind, 601);
            EXPECT_EQ(msgs[0].weight, *c.thanks_weight);
        } else {
            EXPECT_TRUE(msgs.empty());
        }
    }
}

// Both spoken and written thanks use the sender and gift names and the count.
TEST_F(Dispatcher, GiftTexts) {
    set_switch("tts", 1);
    set_switch("tts_both", 1);
    // 3 roses worth 1314 coins with "tts" and "tts_both" on, so the gift is both announced and
    // thanked.
    handler_data(room, gift_frame({{"pvalue", 1314}}, gift_body({{"num", 3}})));
    EXPECT_EQ(room.tts_texts(), std::vector<std::string>{"感谢 小明 送的3个玫瑰"});
    EXPECT_EQ(room.tts[0],
              R"({"text": "\u611f\u8c22 \u5c0f\u660e \u9001\u76843\u4e2a\u73ab\u7470"})");
    const auto msgs = room.messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The thanks goes to sender 42 with kind 601 and weight 1314, the gift's pvalue.
    EXPECT_EQ(msgs[0], (BotMessage{601, 42, "感谢『 小明 』送的3个玫瑰[/亲亲]", 1314}));
}

// With "thanks_random" on, the single phrase goes either before the thanks with a "，" after it, or
// after the thanks with a "，" before it, and stays ahead of the closing "[/亲亲]".
TEST_F(Dispatcher, GiftThanksPhraseStandsOnOneSide) {
    struct Case {
        Json phrase;  // the list's only item
        const char* written;
    };
    // An empty phrase still brings its comma; a phrase that is not a text is written by str().
    const Case cases[] = {{"么么哒~", "么么哒~"}, {"", ""}, {5, "5"}, {nullptr, "None"}};
    // Forty frames per phrase give the fixed seed enough picks to land on both sides.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        set_switch("thanks_random", 1);
        set_switch("thanks_list", Json::array({c.phrase}));
        int before = 0;
        int after = 0;
        for (int i = 0; i < 40; ++i) {
            handler_data(room, gift_frame({{"pvalue", 1}}, gift_body()));
            // at(0) reads the single thanks message that this frame queued.
            const auto text = room.messages().at(0).text;
            if (text == std::string(c.written) + "，感谢『 小明 』送的1个玫瑰[/亲亲]") {
                ++before;
            } else {
                // Any text that is not the "before" form must be exactly the "after" form, so no
                // third placement can slip through.
                EXPECT_EQ(text, "感谢『 小明 』送的1个玫瑰，" + std::string(c.written) + "[/亲亲]");
                ++after;
            }
        }
        // Both counts above zero show that the side is chosen at random each time, not fixed once.
        EXPECT_GT(before, 0);
        EXPECT_GT(after, 0);
    }
    // An empty list: no phrase, no comma.
    set_switch("thanks_list", Json::array());
    handler_data(room, gift_frame({{"pvalue", 1}}, gift_body()));
    EXPECT_EQ(room.messages().at(0).text, "感谢『 小明 』送的1个玫瑰[/亲亲]");
}

// ---- entries -----------------------------------------------------------------------------------

std::string ext_text(const Json& ext) {
    // Percent-encode every byte of the JSON text that is not alphanumeric.
    static const char* hex = "0123456789ABCDEF";
    // Builds the percent-encoded ext text that entry frames carry, so the tests can write the ext
    // as JSON.
    std::string out;
    // Works on the bytes of the dumped JSON, so each byte of a multi-byte UTF-8 character is
    // encoded on its own.
    for (unsigned char c : ext.dump()) {
        // Passing the byte as unsigned char keeps std::isalnum's argument in range for bytes above
        // 127.
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high four bits choose the first hex digit and the low four the second; for
            // example '{' (0x7B) becomes "%7B".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Builds a 201 entry frame for 阿花 whose greeting template holds the %nick and %songName
// placeholders that the welcome cleans away.
std::string entry_frame(Json userid, int richlevel, Json ext, Json extra_body = Json::object(),
                        Json extra_env = Json::object()) {
    Json body = {{"userid", userid},
                 {"richlevel", richlevel},
                 {"nickname", "阿花"},
                 {"wellcomes", "欢迎%nick~来到直播间，正在演唱《%songName》"}};
    // Body overrides replace defaults, so tests can swap the nickname, the rich level or the
    // template.
    for (auto& [k, v] : extra_body.items())
        body[k] = v;
    // A text ext is used exactly as given, so tests can pass an empty or malformed ext; any other
    // JSON is percent-encoded first.
    Json env = {{"ext", ext.is_string() ? ext : Json(ext_text(ext))}};
    for (auto& [k, v] : extra_env.items())
        env[k] = v;
    // Extra envelope fields, such as "sinfo", go beside "ext".
    return frame_text(201, env, body);
}

// The welcome is built from the cleaned template, the role, the name with its charm level, and how
// the entrant came in.
TEST_F(Dispatcher, EntryWelcomeText) {
    // The ext makes the entrant an admin on a phone with st 7 and sl 3.
    const Json ext = {{"isAndroid", 1}, {"stli", {{"isAdmin", 1}, {"st", 7}, {"sl", 3}}}};
    handler_data(room, entry_frame(88, 5, ext));
    auto msgs = room.messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The weight 10007 is 10000 plus st 7, and the "(3)" after the name comes from sl.
    EXPECT_EQ(msgs[0],
              (BotMessage{
                  201, 88,
                  "来到直播间正在演唱酷狗歌词页，欢迎管理大大『 阿花(3) 』从手机进入直播间[/鼓掌]",
                  10007}));

    // After a song event the welcome carries the song in book-title brackets.
    handler_data(room, frame_text(616, Json::object(), {{"songName", "晴天,雨天"}}));
    // An empty ext gives the short "手机" mode and no st, so the weight is the plain 10000.
    handler_data(room, entry_frame(89, 5, ""));
    msgs = room.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, "来到直播间正在演唱《晴天雨天》，欢迎『 阿花 』手机[/鼓掌]");
    EXPECT_EQ(msgs[0].weight, 10000);
}

// The greeting template is cleaned by six replacements in a fixed order, each over the whole text;
// the order shows where one replacement makes or breaks the pattern of a later one.
TEST_F(Dispatcher, EntryGreetingIsCleanedInOrder) {
    // Each case sets the current song directly and checks only the cleaned greeting that opens the
    // welcome text.
    struct Case {
        std::string wellcomes;
        std::string song;
        std::string cleaned;
    };
    // A 600-byte prefix checks that cleaning still works on templates well past the usual length.
    const std::string long_text(600, 'x');
    const Case cases[] = {
        {"欢迎%nick~来到，直播间,《%songName》", "《晴~天，雨,天》", "来到直播间《晴天雨天》"},
        {"欢迎%nick~来到，直播间,《%songName》", "晴天", "来到直播间晴天"},
        {"欢~迎", "", "欢迎"},          // the "~" goes after "欢迎" was looked for
        {"%ni欢迎ck来了", "", "来了"},  // removing "欢迎" makes a "%nick"
        {"，，,~a，~，b", "", "ab"},
        {"《%songName》", "\xEF\xBC~\x8C", ""},  // the "~" goes first, then the "，" it made
        {"《%songName》", "\xEF~\xBC~\x8C", ""},
        {"《%songName》", "\xEF\xBC,\x8C", "\xEF\xBC\x8C"},  // the "," goes after the "，"
        {"《%songName》", "\xEF\xBC\xEF\xBC~\x8C", "\xEF\xBC"},
        {"《%songName》", "~~,,", ""},
        // Each match is found in the text as it was: a removal or a song never makes a new one.
        {"%nick%nick欢迎欢迎x%nick", "", "x"},
        {"欢欢迎迎", "", "欢迎"},
        {"%n%nickick", "", "%nick"},
        {"《%song《%songName》Name》", "", "《%songName》"},
        {"《%songName》《%songName》", "短", "短短"},
        {"a《%songName》b《%songName》c", "一首很长很长的歌的名字",
         "a一首很长很长的歌的名字b一首很长很长的歌的名字c"},
        {"《%songName》x《%songName》", "《%songName》", "《%songName》x《%songName》"},
        {"《%songName》", "%nick欢迎", "%nick欢迎"},
        {long_text + "欢~迎%nick《%songName》,", "歌", long_text + "欢迎歌"},
        {long_text + "欢~迎%nick《%songName》,", "曲", long_text + "欢迎曲"},
    };
    // The second round meets templates cleaned before.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.wellcomes + " with " + c.song);
            // Setting cur_play_song directly skips the 616 event, so the song text can hold
            // placeholders, brackets or odd bytes as written.
            room.cur_play_song = c.song;
            handler_data(room, entry_frame(88, 5, "", {{"wellcomes", c.wellcomes}}));
            const auto msgs = room.messages();
            ASSERT_EQ(msgs.size(), 1u);
            // Whatever the greeting cleans to, the rest of the welcome is fixed, because the ext
            // is empty.
            EXPECT_EQ(msgs[0].text, c.cleaned + "，欢迎『 阿花 』手机[/鼓掌]");
        }
    }
}

// Decides, per entrant, between a spoken greeting, a written welcome, both or neither.
TEST_F(Dispatcher, EntryRules) {
    struct Case {
        const char* name;
        Json userid;
        int richlevel;
        Json ext;
        Json switches;
        std::vector<std::string> tts;
        bool welcomed;
    };
    const Json admin_only = {{"stli", {{"isAdmin", 1}}}};
    const Json guard_admin = {{"userGuard", {{"i", 1}, {"g", 2}}}, {"stli", {{"isAdmin", 1}}}};
    const Json fan = {{"littleGuard", {{"g", 1}}}};
    // The bot and the host are never greeted. Above level 10 an entrant is only announced when
    // "tts" is on, and level 10 with no badge is welcomed.
    const Case cases[] = {
        {"bot", kBot, 30, "", {{"tts", 1}}, {}, false},
        {"host", kHost, 30, "", {{"tts", 1}}, {}, false},
        {"level 11 announced only", 7, 11, "", {{"tts", 1}}, {"欢迎 阿花 进入直播间"}, false},
        {"level 10 no badge welcomed", 7, 10, "", {{"tts", 1}}, {}, true},
        {"admin without tts_admin", 7, 3, admin_only, {{"tts", 1}, {"tts_admin", 0}}, {}, true},
        {"admin announced",
         7,
         3,
         admin_only,
         {{"tts", 1}},
         {"欢迎管理大大 阿花 进入直播间"},
         false},
        {"guard beats admin",
         7,
         3,
         guard_admin,
         {{"tts", 1}, {"tts_both", 1}},
         {"欢迎高级粉丝团守护 阿花 进入直播间"},
         true},
        {"fan", 7, 0, fan, {{"tts", 1}}, {"欢迎豆粉 阿花 进入直播间"}, false},
        {"welcome off", 7, 3, "", {{"welcome", 0}}, {}, false},
        {"below welcome_level", 7, 3, "", {{"welcome_level", 4}}, {}, false},
        {"welcome_level 0 lets level 0 in", 7, 0, "", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the shared config and then applies only its own switches.
        test::reset_test_config();
        for (auto& [k, v] : c.switches.items())
            set_switch(k, v);
        test::RoomRecorder r;
        handler_data(r, entry_frame(c.userid, c.richlevel, c.ext));
        // tts_texts gives the spoken texts in order, so the expected vector also checks that no
        // extra announcement was made.
        EXPECT_EQ(r.tts_texts(), c.tts);
        EXPECT_EQ(r.messages().size(), c.welcomed ? 1u : 0u);
    }
}

// With "welcome_random" on, a phrase from "speech_list" follows the welcome after a "，", and with
// an empty list no phrase is added.
TEST_F(Dispatcher, EntryRandomPhrase) {
    set_switch("welcome_random", 1);
    set_switch("speech_list", Json::array());
    handler_data(room, entry_frame(7, 1, ""));
    EXPECT_TRUE(room.messages().at(0).text.ends_with("手机[/鼓掌]"));
    set_switch("speech_list", Json::array({"阿尼哈撒哟~"}));
    handler_data(room, entry_frame(8, 1, ""));
    EXPECT_TRUE(room.messages().at(0).text.ends_with("手机，阿尼哈撒哟~"));
    // An empty phrase still brings its comma; one that is not a text is written by str().
    set_switch("speech_list", Json::array({""}));
    handler_data(room, entry_frame(8, 1, ""));
    EXPECT_TRUE(room.messages().at(0).text.ends_with("手机，"));
    set_switch("speech_list", Json::array({2.5}));
    handler_data(room, entry_frame(8, 1, ""));
    EXPECT_TRUE(room.messages().at(0).text.ends_with("手机，2.5"));
}

// Levels and values against threshold settings of every kind: numbers by numeric value; a text
// against a number fails with the comparison's own words, the setting on its own side.
TEST_F(Dispatcher, ThresholdSettingsOfEveryKind) {
    // Each case sets one threshold and sends a frame whose level or value is compared with it.
    struct Case {
        const char* key;
        Json setting;
        Json value;          // the entry's richlevel, the gift's senderrichlevel or its pvalue
        // "yes" and "no" say whether a message is queued; any other text is the exact TypeError
        // message the frame must fail with.
        const char* passes;  // "yes", "no" or the failure's message
    };
    // The error says the entrant's level was compared as "level < welcome_level", with the level
    // on the left.
    const char* not_with_text = "'<' not supported between instances of 'int' and 'str'";
    const Json big = parse_json("99999999999999999999");
    const Json negative_big = parse_json("-99999999999999999999");
    const Case cases[] = {
        {"welcome_level", 5, 5, "yes"},
        {"welcome_level", 6, 5, "no"},
        {"welcome_level", 5.0, 5, "yes"},
        {"welcome_level", 5.5, 5, "no"},
        {"welcome_level", 4.5, 5, "yes"},
        {"welcome_level", true, 1, "yes"},
        {"welcome_level", true, 0, "no"},
        {"welcome_level", std::uint64_t{5}, 5, "yes"},
        {"welcome_level", std::uint64_t{18446744073709551615u}, INT64_MAX, "no"},
        {"welcome_level", INT64_MIN, INT64_MIN, "yes"},
        {"welcome_level", -1, 0, "yes"},
        {"welcome_level", 5, 5.5, "yes"},
        {"welcome_level", "5", 5, not_with_text},
        {"welcome_level", nullptr, 5,
         "'<' not supported between instances of 'int' and 'NoneType'"},
        {"welcome_level", "5", "5", "yes"},
        {"welcome_level", "6", "50", "no"},
        {"thanks_level", 5, 5, "yes"},
        {"thanks_level", 6, 5, "no"},
        {"thanks_level", 5.5, 6, "yes"},
        {"thanks_level", false, 0, "yes"},
        {"thanks_level", "5", 5, "'<=' not supported between instances of 'str' and 'int'"},
        {"thanks_coin", 10, 10, "yes"},
        {"thanks_coin", 11, 10, "no"},
        {"thanks_coin", 10.5, 10, "no"},
        {"thanks_coin", 9.5, 10, "yes"},
        {"thanks_coin", std::uint64_t{10}, 10, "yes"},
        {"thanks_coin", "10", 10, "'<=' not supported between instances of 'str' and 'int'"},
        {"thanks_coin", Json::array(), 10,
         "'<=' not supported between instances of 'list' and 'int'"},
        // Whole numbers past 64 bits are numbers too: none reaches the first, all the second.
        {"welcome_level", big, 5, "no"},
        {"welcome_level", negative_big, 5, "yes"},
        {"thanks_level", big, 5, "no"},
        {"thanks_level", negative_big, 5, "yes"},
        {"thanks_coin", big, 10, "no"},
        {"thanks_coin", negative_big, 10, "yes"},
        {"thanks_coin", parse_json("18446744073709551616"), std::uint64_t{18446744073709551615u},
         "no"},
        {"thanks_coin", parse_json("18446744073709551616"), 1.8446744073709552e19, "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.setting.dump() + " vs " + c.value.dump());
        test::reset_test_config();
        // Every case runs with "auto_jp" off, so only the threshold under test decides the
        // outcome.
        set_switch("auto_jp", 0);
        set_switch(c.key, c.setting);
        test::RoomRecorder r;
        // welcome_level is tested through an entry's rich level, thanks_level through a gift's
        // sender rich level, and thanks_coin through a gift's pvalue.
        const std::string frame =
            std::string(c.key) == "welcome_level"
                ? entry_frame(88, 0, "", {{"richlevel", c.value}})
                : (std::string(c.key) == "thanks_level"
                       ? gift_frame({{"pvalue", 10}}, gift_body({{"senderrichlevel", c.value}}))
                       : gift_frame({{"pvalue", c.value}}, gift_body()));
        const std::string passes = c.passes;
        if (passes == "yes" || passes == "no") {
            handler_data(r, frame);
            EXPECT_EQ(r.messages().size(), passes == "yes" ? 1u : 0u);
        } else {
            // A failing case must throw Failure; reaching the next line without a throw is itself
            // a test failure.
            try {
                handler_data(r, frame);
                ADD_FAILURE() << "no failure";
            } catch (const Failure& error) {
                // The failure kind and the exact message are both part of the contract.
                EXPECT_EQ(error.kind(), "TypeError");
                EXPECT_EQ(std::string(error.what()), passes);
            }
        }
    }
}

// Names that are not texts are written as str() writes them, in welcomes and thanks alike.
TEST_F(Dispatcher, NamesThatAreNotTexts) {
    // Each name is used as the entrant's nickname, and as both the sender's and the gift's name.
    struct Case {
        Json name;
        std::string written;
    };
    // Non-text names are written as str() writes them: True, None, 1e-05, and lists and maps with
    // single quotes.
    const Case cases[] = {
        {"小明", "小明"},
        {"", ""},
        {123, "123"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {-1.5, "-1.5"},
        {1e-05, "1e-05"},
        {true, "True"},
        {nullptr, "None"},
        {Json::array({"a", 1}), "['a', 1]"},
        {Json{{"k", "v"}}, "{'k': 'v'}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        test::RoomRecorder r;
        // The entry comes first, so its welcome is the first of the two messages.
        handler_data(r, entry_frame(88, 5, "", {{"nickname", c.name}}));
        // A count of -3 is written as it is, so the count is not checked before the text is built.
        Json body = gift_body({{"num", -3}});
        body["sendername"] = c.name;
        body["giftname"] = c.name;
        handler_data(r, gift_frame({{"pvalue", 7}}, body));
        const auto msgs = r.messages();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].text,
                  "来到直播间正在演唱酷狗歌词页，欢迎『 " + c.written + " 』手机[/鼓掌]");
        // The same written form appears in both places that the gift thanks uses a name.
        EXPECT_EQ(msgs[1].text, "感谢『 " + c.written + " 』送的-3个" + c.written + "[/亲亲]");
    }
}

// Each failing gift keeps what was done before the failure, so the acknowledgement stays sent.
TEST_F(Dispatcher, GiftFailuresKeepWhatWasDone) {
    // A text value against a threshold fails after the acknowledgement; capture is off by value.
    EXPECT_THROW(handler_data(room, gift_frame({{"pvalue", "100"}}, gift_body())), Failure);
    // The text pvalue "100" failed, but only after the acknowledgement went out.
    EXPECT_EQ(room.sent.size(), 1u);
    // A text count fails the frame; a missing time fails it too.
    EXPECT_THROW(handler_data(room, gift_frame({{"pvalue", 1}}, gift_body({{"num", "x"}}))),
                 Failure);
    EXPECT_THROW(handler_data(room, gift_frame({{"time", nullptr}}, gift_body())), Failure);
    // A full send queue loses that thanks only.
    test::RoomRecorder full;
    // Fills the send queue until put refuses, so the next thanks has no room.
    while (full.queue.put(BotMessage{})) {
    }
    // Only that thanks is lost: the frame fails, while the acknowledgement before it has still
    // been sent.
    EXPECT_THROW(handler_data(full, gift_frame({{"pvalue", 1}}, gift_body())), Failure);
}

// The bot's and the host's ids are compared with the frame's by value, in the type each holds:
// numbers by numeric value, texts by content, never a number with a text.
TEST_F(Dispatcher, IdentitiesCompareByValue) {
    // Entry cases: the recorder's bot id is set per case and compared with the entrant's id by
    // value within each type.
    struct EntryCase {
        Json uid;  // the bot's id; the host's is kHost
        Json userid;
        int kind;  // the message's kind, 0 for none
    };
    // Level 35 with no badges, no svip and a computer entry, so only the identity checks decide
    // what happens.
    const Json plain = {{"isAndroid", 0}, {"stli", {{"sl", 0}}}};
    const Json env = {{"sinfo", {{"svip", 0}}}};
    // kBot as a float still matches, so there is no welcome. The text "300300" never matches a
    // number, so that entrant is welcomed (kind 201), and true matches 1.
    const EntryCase entries[] = {
        {kBot, kBot, 0},           {kBot, 300300.0, 0},       {kBot, "300300", 201},
        {"300300", kBot, 201},     {"300300", "300300", 0},   {1, true, 0},
        {kBot, kHost, 0},          {kBot, 1200131198, 11111}, {kBot, 1200131198.0, 11111},
        {kBot, "1200131198", 201},
    };
    for (const EntryCase& c : entries) {
        SCOPED_TRACE(c.uid.dump() + " vs " + c.userid.dump());
        test::RoomRecorder r;
        r.uid = c.uid;
        handler_data(r, entry_frame(c.userid, 35, plain, Json::object(), env));
        const auto msgs = r.messages();
        if (c.kind == 0) {
            EXPECT_TRUE(msgs.empty());
        } else {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0].kind, c.kind);
        }
    }

    // Gift cases: the bot's id, the host's id, the sender and the receiver are all set per case,
    // and every comparison is by value within type.
    struct GiftCase {
        Json uid;
        Json aid;
        Json senderid;
        Json receiverid;
        bool thanked;
    };
    const GiftCase gifts[] = {
        {kBot, kHost, 42, kHost, true},
        {kBot, kHost, 42, 500500.0, true},
        {kBot, "500500", 42, kHost, false},
        {kBot, "500500", 42, "500500", true},
        {kBot, 1, 42, true, true},
        {kBot, kHost, 300300.0, kHost, false},
        {kBot, kHost, "300300", kHost, true},
        {"300300", kHost, kBot, kHost, true},
        {kBot, kHost, kHost, kHost, false},
        {kBot, kHost, "500500", kHost, true},
    };
    for (const GiftCase& c : gifts) {
        SCOPED_TRACE(c.uid.dump() + " " + c.aid.dump() + " " + c.senderid.dump() + " " +
                     c.receiverid.dump());
        test::RoomRecorder r;
        r.uid = c.uid;
        r.aid = c.aid;
        handler_data(r, gift_frame({{"pvalue", 10}, {"senderid", c.senderid}},
                                   gift_body({{"receiverid", c.receiverid}})));
        const auto msgs = r.messages();
        ASSERT_EQ(msgs.size(), c.thanked ? 1u : 0u);
        if (c.thanked) {
            // The thanks message carries the sender as an integer made by py_int, so a text sender
            // id becomes its number.
            EXPECT_EQ(msgs[0].uid, py_int(c.senderid));
        }
    }
}

// Entrant 1200131198 gets no welcome or announcement. Instead a kind 11111 notice for the host
// with weight 1000000 lists the entrant's traits, joined by "-".
TEST_F(Dispatcher, MysteryGuest) {
    const Json env = {{"sinfo", {{"svip", true}, {"svipl", 99}}}};
    const Json ext = {{"isAndroid", 2},
                      {"stli", {{"isAdmin", 1}, {"sl", 4}}},
                      {"userGuard", {{"i", 1}, {"g", 2}}},
                      {"littleGuard", {{"g", 1}}},
                      {"usingMount", {{"n", "火箭"}}}};
    // "tts" is on, yet this entrant is never announced.
    set_switch("tts", 1);
    handler_data(room, entry_frame(1200131198, 10, ext, Json::object(), env));
    EXPECT_TRUE(room.tts.empty());
    auto msgs = room.messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(
        msgs[0],
        (BotMessage{11111, kHost,
                    "神秘嘉宾从手机偷偷进入：10富-管理-年守3级-豆粉-星钻王者-魅力4星-座驾:火箭",
                    1000000}));

    // With no traits at all, the notice says "未知等级" and uses the computer entry text.
    const Json plain = {{"isAndroid", 0}, {"stli", {{"sl", 0}}}};
    handler_data(room,
                 entry_frame(1200131198, 35, plain, Json::object(), {{"sinfo", {{"svip", 0}}}}));
    EXPECT_EQ(room.messages().at(0).text, "神秘嘉宾从电脑偷偷进入：未知等级");
    // Undecodable ext: no notice.
    handler_data(room, entry_frame(1200131198, 10, "%7Bnot-json", Json::object(), env));
    EXPECT_TRUE(room.messages().empty());
    // Below welcome_level: no notice.
    set_switch("welcome_level", 11);
    handler_data(room, entry_frame(1200131198, 10, ext, Json::object(), env));
    EXPECT_TRUE(room.messages().empty());
}

// get_ext_info decodes an entry's ext and returns the entry mode, role, charm text and st, which
// the welcome and its weight are built from.
TEST_F(Dispatcher, ExtInfoTable) {
    struct Case {
        Json ext;
        std::string mode, role, charm;
        Json st;
    };
    const Case cases[] = {
        {"", "手机", "", "", 0},
        {"%7Bbroken", "手机", "", "", 0},
        {ext_text({{"isAndroid", true}}), "从手机进入直播间", "", "", 0},
        {ext_text({{"isAndroid", 2}}), "从电脑进入直播间", "", "", 0},
        {ext_text(Json::object()), "从电脑进入直播间", "", "", 0},
        {ext_text({{"userGuard", {{"i", 0}}}, {"stli", {{"isAdmin", 1}, {"st", 9}, {"sl", 3}}}}),
         "从电脑进入直播间", "高级粉丝团守护", "(3)", 9},
        {ext_text({{"littleGuard", {{"g", 1}}}, {"stli", {{"isAdmin", true}, {"sl", 0}}}}),
         "从电脑进入直播间", "管理大大", "", 0},
        {Json{{"littleGuard", 1}}, "从电脑进入直播间", "豆粉", "", 0},
        // A repeated name: the first one counts, in the ext and in "stli".
        {"%7B%22isAndroid%22%3A1%2C%22isAndroid%22%3A0%2C%22stli%22%3A%7B%22sl%22%3A3%2C%22sl%22%"
         "3A0%7D%7D",
         "从手机进入直播间", "", "(3)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext.dump());
        const ExtInfo info = get_ext_info(c.ext, room.frame_lines.of(FrameLine::EntrantExt));
        EXPECT_EQ(info.mode, c.mode);
        EXPECT_EQ(info.role, c.role);
        EXPECT_EQ(info.charm, c.charm);
        EXPECT_EQ(info.st, c.st);
    }
    // A decoded value that is not a map fails, and so does a "stli" that is not one.
    EXPECT_THROW(get_ext_info(Json("5"), room.frame_lines.of(FrameLine::EntrantExt)), Failure);
    try {
        get_ext_info(Json(ext_text({{"stli", 5}})), room.frame_lines.of(FrameLine::EntrantExt));
        ADD_FAILURE() << "no failure";
    } catch (const Failure& error) {
        // A "stli" that is not a map fails with an error naming the missing "isAdmin" member.
        EXPECT_NE(std::string(error.what()).find("'int' object has no member 'isAdmin'"),
                  std::string::npos)
            << error.what();
    }
}

// ---- chat --------------------------------------------------------------------------------------

std::string chat_frame(Json sender, Json receiver, int secret, std::string text = "你好") {
    // A 501 chat from `sender` to `receiver`; the envelope carries the time and room that the chat
    // record keeps, and "issecrect" marks a private message.
    return frame_text(501, {{"time", 1700000000}, {"roomid", 100100}},
                      {{"senderid", sender},
                       {"sendername", "路人"},
                       {"receiverid", receiver},
                       {"receivername", "场控"},
                       {"chatmsg", text},
                       {"issecrect", secret}});
}

// With history open, chats to the bot are stored, asked of the AI, and answered.
TEST_F(Dispatcher, ChatMessages) {
    room.history_open = true;
    // An 80-character answer shows that the reply is cut to 50 characters.
    room.ai_answer = std::string(80, 'x');
    // "ai_chat" is on here; it is switched off near the end of the test.
    set_switch("ai_chat", 1);

    handler_data(room, chat_frame(243274997, kBot, 0));  // system account: logged only
    EXPECT_TRUE(room.records().empty());
    // The same account writing to someone else is stored as a normal chat.
    handler_data(room, chat_frame(243274997, 9, 0));  // same account to someone else: stored
    EXPECT_EQ(room.records().size(), 1u);

    // A private message to the bot becomes a code-0 notice on channel 1 quoting the sender's name,
    // id and text; it is neither stored nor asked.
    handler_data(room, chat_frame(55, kBot, 1, "悄悄话"));
    EXPECT_EQ(room.records().size(), 1u);
    ASSERT_EQ(room.notices.size(), 1u);
    EXPECT_EQ(room.notices[0].first, 1);
    EXPECT_EQ(room.notices[0].second,
              (Json{{"code", 0}, {"msg", "收到来自 路人(55) 的私聊消息：悄悄话)"}}));
    EXPECT_TRUE(room.asked.empty());

    handler_data(room, chat_frame(56, kBot, 0, "在吗"));
    const auto recs = room.records();
    ASSERT_EQ(recs.size(), 1u);
    // The record keeps the time, room, sender id and name, receiver id and name, and the text, in
    // that order.
    EXPECT_EQ(recs[0], (ChatRecord{1700000000, 100100, 56, "路人", kBot, "场控", "在吗"}));
    EXPECT_EQ(room.asked, std::vector<std::string>{"在吗"});
    const auto msgs = room.messages();
    ASSERT_EQ(msgs.size(), 1u);
    // The answer goes to sender 56 as kind 501 with weight 500000, cut to 50 characters.
    EXPECT_EQ(msgs[0], (BotMessage{501, 56, std::string(50, 'x'), 500000}));

    // Empty answer or failed service: nothing sent. ai_chat off: only stored.
    room.ai_answer = std::string();
    handler_data(room, chat_frame(56, kBot, 0));
    room.ai_answer.reset();
    handler_data(room, chat_frame(56, kBot, 0));
    set_switch("ai_chat", 0);
    handler_data(room, chat_frame(56, kBot, 0));
    EXPECT_TRUE(room.messages().empty());
    EXPECT_EQ(room.records().size(), 3u);
    EXPECT_EQ(room.asked.size(), 3u);
}

// History starts closed, so nothing is stored, but the AI answer is still sent.
TEST_F(Dispatcher, ChatWithHistoryClosedOrFull) {
    set_switch("ai_chat", 1);
    room.ai_answer = "好的";
    handler_data(room, chat_frame(56, kBot, 0));
    EXPECT_TRUE(room.records().empty());
    EXPECT_EQ(room.messages().size(), 1u);
    // A full history queue loses the record but not the answer nor the notice.
    room.history_open = true;
    // Fills the chat history queue until put refuses.
    while (room.chat_queue.put(ChatQueueEnd{})) {
    }
    // The record is lost, but the answer is still queued.
    handler_data(room, chat_frame(56, kBot, 0));
    EXPECT_EQ(room.messages().size(), 1u);
    // A private message still gives its notice while the history queue is full.
    handler_data(room, chat_frame(57, kBot, 1));
    EXPECT_EQ(room.notices.size(), 1u);
}

// A frame holding a whole number past 64 bits, which simdjson refuses, is handled as any other:
// chats to the host are recorded with such a number as it is, wherever it sits; a gift with one
// in a field nothing reads is acknowledged and thanked, and one whose coins are such a number is
// thanked with them as its weight, as a seat is with its cost. A giver's id past 64 bits, which
// the bot's message takes as a 64-bit integer, still fails the frame after its acknowledgement.
TEST_F(Dispatcher, FramesWithWholeNumbersPast64Bits) {
    // 99999999999999999999, its negative, and a 300-digit id are all whole numbers too big for 64
    // bits.
    const Json big = parse_json("99999999999999999999");
    const Json negative = parse_json("-99999999999999999999");
    const Json long_id = parse_json("1" + std::string(299, '2'));
    room.history_open = true;
    // The big number sits in a body field that no handler reads, so only parsing sees it.
    Json unused = parse_json(chat_frame(56, kHost, 0));
    unused["content"]["content"]["unused"] = big;
    for (const std::string& frame :
         {chat_frame(big, kHost, 0), json_text(unused, JsonSeparators::Compact, false),
          chat_frame(negative, kHost, 0), chat_frame(long_id, kHost, 0)}) {
        // Chats to the host are recorded, so each of these frames must go through parsing and
        // recording without failing.
        EXPECT_NO_THROW(handler_data(room, frame)) << frame;
    }
    const auto records = room.records();
    ASSERT_EQ(records.size(), 4u);
    const std::int64_t time = 1700000000;
    // The records keep each big sender id exactly as the frame gave it.
    EXPECT_EQ(records[0], (ChatRecord{time, 100100, big, "路人", kHost, "场控", "你好"}));
    EXPECT_EQ(records[1], (ChatRecord{time, 100100, 56, "路人", kHost, "场控", "你好"}));
    EXPECT_EQ(records[2], (ChatRecord{time, 100100, negative, "路人", kHost, "场控", "你好"}));
    EXPECT_EQ(records[3], (ChatRecord{time, 100100, long_id, "路人", kHost, "场控", "你好"}));

    const std::string ack =
        R"({"cmd":211,"roomId":100100,"kugouId":200200,"offset":12,"msgId":"m-1","rpt":0})";
    const std::string thanks = "感谢『 小明 』送的1个玫瑰[/亲亲]";
    struct Case {
        const char* name;
        std::string frame;
        std::string ack;  // "" = none
        std::optional<BotMessage> message;
    };
    // The offset is replaced by a large negative number, which the acknowledgement must repeat
    // digit for digit.
    Json big_offset = parse_json(gift_frame({{"pvalue", 10}}, gift_body()));
    big_offset["offset"] = negative;
    const Case cases[] = {
        {"gift with an unused field", gift_frame({{"pvalue", 10}}, gift_body({{"unused", big}})),
         ack, BotMessage{601, 42, thanks, 10}},
        {"gift acknowledged with its offset", json_text(big_offset, JsonSeparators::Compact, true),
         R"({"cmd":211,"roomId":100100,"kugouId":200200,"offset":-99999999999999999999,)"
         R"("msgId":"m-1","rpt":0})",
         BotMessage{601, 42, thanks, 10}},
        {"gift of coins past 64 bits", gift_frame({{"pvalue", big}}, gift_body()), ack,
         BotMessage{601, 42, thanks, static_cast<Weight>(1e20)}},
        {"seat of a cost past 64 bits",
         frame_text(606, {{"senderid", 77}}, {{"nickname", "甲"}, {"cost", big}}), "",
         BotMessage{606, 77, "恭喜『 甲 』落座贵宾席[/鼓掌][/鼓掌][/鼓掌]",
                    static_cast<Weight>(1e20) - 100}},
        {"gift of a giver past 64 bits",
         gift_frame({{"pvalue", 10}, {"senderid", big}}, gift_body()), ack, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RoomRecorder r;
        try {
            handler_data(r, c.frame);
            EXPECT_TRUE(c.message) << "handled";
        } catch (const Failure& failure) {
            EXPECT_FALSE(c.message) << failure.what();
            // Only the out-of-range failure is expected, with its exact kind and message.
            EXPECT_EQ(failure.kind() + ": " + failure.message(),
                      "ValueError: integer out of range");
        }
        // Seats send no acknowledgement, so their expected list is empty.
        EXPECT_EQ(r.sent, c.ack.empty() ? std::vector<std::string>{} : std::vector{c.ack});
        const auto messages = r.messages();
        EXPECT_EQ(messages, c.message ? std::vector{*c.message} : std::vector<BotMessage>{});
    }
}

// ---- room events -------------------------------------------------------------------------------

TEST_F(Dispatcher, EventNotices) {
    // Each case sends one room event and expects at most one message; the same event is then sent
    // again with "thanks" off and must queue nothing.
    struct Case {
        const char* name;
        Json cmd;
        Json envelope;
        Json body;
        std::optional<BotMessage> expected;
    };
    const Case cases[] = {
        {"seat",
         606,
         {{"senderid", "77"}},
         {{"nickname", "甲"}, {"cost", 100}},
         BotMessage{606, 77, "恭喜『 甲 』落座贵宾席[/鼓掌][/鼓掌][/鼓掌]", 0}},
        {"follow",
         618,
         {},
         {{"actionType", 1}, {"userId", 78}, {"nickName", "乙"}},
         BotMessage{618, 78, "感谢『 乙 』的关注，记得常来哦[/抱抱]", 10100}},
        {"follow other action",
         618,
         {},
         {{"actionType", 2}, {"userId", 78}, {"nickName", "乙"}},
         {}},
        {"follow by bot", 618, {}, {{"actionType", 1}, {"userId", kBot}, {"nickName", "乙"}}, {}},
        {"song score B",
         1901,
         {{"actionId", 1805}},
         {{"level", "B"}, {"songName", "歌"}, {"singerName", "手"}, {"kugouId", 9}},
         BotMessage{1901, 0, "主播倾情演唱的『歌-手』获得『B』评分，大家快来点赞支持一下吧[/害羞]",
                    5000}},
        {"song score C",
         1901,
         {{"actionId", 1805}},
         {{"level", "C"}, {"songName", "歌"}, {"singerName", "手"}},
         {}},
        {"song score other action",
         1901,
         {{"actionId", 1801}},
         {{"level", "S"}, {"songName", "歌"}, {"singerName", "手"}},
         {}},
        {"guard",
         334,
         {},
         {{"sendername", "丙"}, {"days", 30}, {"type", 1}},
         BotMessage{334, 0, "感谢『 丙 』成为主播30天的守护[/亲亲][/亲亲][/亲亲]", 100000}},
        {"fan",
         334,
         {},
         {{"sendername", "丙"}, {"days", 7}, {"type", 0}},
         BotMessage{334, 0, "感谢『 丙 』成为主播7天的豆粉[/亲亲][/亲亲][/亲亲]", 100000}},
        {"pk start",
         613,
         {},
         {{"actionId", "PK_START"}},
         BotMessage{613, 0, "主播已开始PK，走过路过的宝宝动动你们的小手支持一下吧！", 1000}},
        {"pk won as master",
         613,
         {},
         {{"actionId", "PK_END"}, {"isMaster", true}, {"result", 101}, {"chiefFansNickName", "丁"}},
         BotMessage{613, 0, "恭喜主播赢的本场PK胜利，感谢首席粉丝『丁』的大力支持，么么哒~", 1000}},
        {"pk won as guest",
         613,
         {},
         {{"actionId", "PK_END"},
          {"isMaster", false},
          {"result", 102},
          {"chiefFansNickName", "丁"}},
         BotMessage{613, 0, "恭喜主播赢的本场PK胜利，感谢首席粉丝『丁』的大力支持，么么哒~", 1000}},
        {"pk lost", 613, {}, {{"actionId", "PK_END"}, {"isMaster", true}, {"result", 102}}, {}},
        {"song grab",
         300705,
         {},
         {{"songName", "歌"}, {"userNickName", "戊"}},
         BotMessage{300705, 0, "恭喜主播抢歌成功《歌》，点歌老板『戊』正狂奔而来~", 90000}},
        {"song grab bare",
         300705,
         {},
         Json::object(),
         BotMessage{300705, 0, "恭喜主播抢歌成功，点歌老板正狂奔而来~", 90000}},
        {"star task",
         300312,
         {{"content", "外层"}},
         {{"actionId", "day_awards"}, {"title", "标题"}, {"content", "内容"}},
         BotMessage{300312, 0, "标题，内容[/鼓掌][/鼓掌][/鼓掌]", 20000}},
        {"admin",
         321,
         {},
         {{"nickname", "己"}, {"userid", 79}},
         BotMessage{321, 79, "恭喜『 己 』荣升管理，愿余生都有你[/鼓掌][/鼓掌][/鼓掌]", 9700}},
        {"star level",
         331,
         {},
         {{"nickname", "庚"}, {"userid", 80}, {"starName", "星"}},
         BotMessage{331, 80, "恭喜可爱的『 庚 』升级〖星〗[/鼓掌][/鼓掌][/鼓掌]", 9800}},
        {"rich level",
         332,
         {},
         {{"nickname", "辛"}, {"userid", 81}, {"richName", "男爵"}},
         BotMessage{332, 81, "恭喜『 辛 』升级〖男爵〗[/鼓掌][/鼓掌][/鼓掌]", 51000}},
        {"medal",
         333,
         {},
         {{"userid", kHost}, {"affectTime", 2592000}, {"medalName", "勋"}},
         BotMessage{333, 0, "恭喜主播点亮30天〖勋〗勋章[/鼓掌][/鼓掌]", 900}},
        {"medal of another user",
         333,
         {},
         {{"userid", 5}, {"affectTime", 2592000}, {"medalName", "勋"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RoomRecorder r;
        // An envelope given as {} arrives as null and is swapped for an empty object, so
        // frame_text can still add the body under it.
        handler_data(r,
                     frame_text(c.cmd, c.envelope.is_null() ? Json::object() : c.envelope, c.body));
        const auto msgs = r.messages();
        if (c.expected) {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], *c.expected);
        } else {
            EXPECT_TRUE(msgs.empty());
        }
        // With `thanks` off none of them speaks.
        set_switch("thanks", 0);
        handler_data(r,
                     frame_text(c.cmd, c.envelope.is_null() ? Json::object() : c.envelope, c.body));
        EXPECT_TRUE(r.messages().empty());
        set_switch("thanks", 1);
    }
}

// Numbers at and beyond the 64-bit edges: no overflow, the order of unbounded integers, and a
// fraction kept in a weight.
TEST_F(Dispatcher, NumbersAtTheEdgesOf64Bits) {
    // A fractional cmd, however large, is no message type.
    for (const char* text : {R"({"cmd":1e300,"content":{}})", R"({"cmd":-1e300,"content":{}})",
                             R"({"cmd":201.0,"content":{"content":{"userid":5}}})"}) {
        // Fractional cmd values, even 201.0, match no message type and are ignored without
        // failing.
        SCOPED_TRACE(text);
        test::RoomRecorder r;
        EXPECT_NO_THROW(handler_data(r, text));
        EXPECT_TRUE(r.messages().empty());
    }

    struct Case {
        const char* name;
        std::string frame;
        std::string text;  // "" = not checked
        Weight weight;
    };
    // A guard level at INT64_MAX must print as one more without wrapping: 9223372036854775808.
    const Json guard_at_max = {
        {"isAndroid", 1}, {"stli", {{"sl", 0}}}, {"userGuard", {{"i", 1}, {"g", INT64_MAX}}}};
    const Json env = {{"sinfo", {{"svip", 0}}}};
    // Weights are worked out in Weight, not in 64-bit integers. st + 10000, cost − 100 and price ×
    // count all pass the 64-bit edges, and a fraction such as 10002.5 is kept.
    const Case cases[] = {
        {"mystery guard level past the largest integer",
         entry_frame(1200131198, 10, guard_at_max, Json::object(), env),
         "神秘嘉宾从手机偷偷进入：10富-年守9223372036854775808级", 1000000},
        {"entry st at the largest integer", entry_frame(88, 5, {{"stli", {{"st", INT64_MAX}}}}), "",
         static_cast<Weight>(INT64_MAX) + 10000},
        {"entry st with a fraction", entry_frame(88, 5, {{"stli", {{"st", 2.5}}}}), "", 10002.5L},
        {"seat cost at the smallest integer",
         frame_text(606, {{"senderid", 77}}, {{"nickname", "甲"}, {"cost", INT64_MIN}}), "",
         static_cast<Weight>(INT64_MIN) - 100},
        {"seat cost past 64 bits",
         frame_text(606, {{"senderid", 77}}, {{"nickname", "甲"}, {"cost", UINT64_MAX}}), "",
         static_cast<Weight>(UINT64_MAX) - 100},
        {"gift price times count past 64 bits",
         gift_frame({{"pvalue", 0}}, gift_body({{"price", INT64_MAX}, {"num", 4}})), "",
         static_cast<Weight>(static_cast<double>(INT64_MAX) * 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RoomRecorder r;
        handler_data(r, c.frame);
        const auto msgs = r.messages();
        ASSERT_EQ(msgs.size(), 1u);
        if (!c.text.empty()) {
            EXPECT_EQ(msgs[0].text, c.text);
        }
        EXPECT_EQ(msgs[0].weight, c.weight);
    }
}

// A top score calls like with the score's id and song name; the 616 song events then set the
// room's current song.
TEST_F(Dispatcher, SongLikeAndCurrentSong) {
    handler_data(
        room,
        frame_text(1901, {{"actionId", 1805}},
                   {{"level", "SSS"}, {"songName", "歌"}, {"singerName", "手"}, {"kugouId", 9}}));
    ASSERT_EQ(room.likes.size(), 1u);
    EXPECT_EQ(room.likes[0], (std::pair<Json, Json>{9, "歌"}));

    // With "thanks" off, a 616 event still updates the current song.
    set_switch("thanks", 0);
    handler_data(room,
                 frame_text(616, Json::object(), {{"songName", "一二三四五六七八九十一二三四五"}}));
    // The song is stored in book-title brackets: 15 characters are kept whole, while 16 are cut to
    // the first 12 followed by "...".
    EXPECT_EQ(room.cur_play_song, "《一二三四五六七八九十一二三四五》");
    handler_data(
        room, frame_text(616, Json::object(), {{"songName", "一二三四五六七八九十一二三四五六"}}));
    EXPECT_EQ(room.cur_play_song, "《一二三四五六七八九十一二...》");
    // An empty song name leaves the current song unchanged.
    handler_data(room, frame_text(616, Json::object(), {{"songName", ""}}));
    EXPECT_EQ(room.cur_play_song, "《一二三四五六七八九十一二...》");

    // Only the "roomAuNumber" action gives a notice, on channel 6, with the event's data passed
    // through.
    handler_data(room, frame_text(301005, Json::object(),
                                  {{"actionId", "roomAuNumber"}, {"data", {{"n", 3}}}}));
    handler_data(room, frame_text(301005, Json::object(), {{"actionId", "other"}, {"data", 1}}));
    ASSERT_EQ(room.notices.size(), 1u);
    EXPECT_EQ(room.notices[0].first, 6);
    EXPECT_EQ(room.notices[0].second, (Json{{"code", 0}, {"msg", ""}, {"data", {{"n", 3}}}}));
}

// A message the full send queue refuses ends the frame's handling: the song is not liked.
// dispatch_frame says so in its result, handler_data throws Full, and the refusal stays with its
// own frame.
TEST_F(Dispatcher, AFullSendQueueEndsTheFrame) {
    // The send queue is full before any frame, so the score's message is refused.
    test::RoomRecorder full;
    while (full.queue.put(BotMessage{})) {
    }
    const std::string scored =
        frame_text(1901, {{"actionId", 1805}},
                   {{"level", "SSS"}, {"songName", "歌"}, {"singerName", "手"}, {"kugouId", 9}});
    const std::string song = frame_text(616, Json::object(), {{"songName", "歌"}});

    // dispatch_frame reports the refusal as its result instead of throwing.
    EXPECT_EQ(dispatch_frame(full, scored), FrameResult::SendQueueFull);
    try {
        handler_data(full, std::string_view(scored));
        ADD_FAILURE() << "no failure";
    } catch (const Failure& error) {
        // handler_data turns the same refusal into a Failure of kind kQueueFull.
        EXPECT_EQ(error.kind(), kQueueFull);
    }
    EXPECT_THROW(handler_data(full, scored), Failure);  // the overload that parses in place
    // The like comes after the refused message, so it never happens.
    EXPECT_TRUE(full.likes.empty());
    // A song event queues no message here, so it is handled even with the queue full.
    EXPECT_EQ(dispatch_frame(full, song), FrameResult::Handled);
    EXPECT_NO_THROW(handler_data(full, song));

    // Taking one message frees exactly one place, and the scored frame then goes through and is
    // liked.
    ASSERT_TRUE(full.queue.try_take());
    EXPECT_EQ(dispatch_frame(full, scored), FrameResult::Handled);
    EXPECT_EQ(full.likes.size(), 1u);
}

// ---- sanctions ---------------------------------------------------------------------------------

TEST_F(Dispatcher, Sanctions) {
    // Kick, mute and unmute frames aimed at the bot give notices on channel 1; only a kick stops
    // the bot by setting "/status" to 2.
    struct Case {
        const char* name;
        Json cmd;
        Json envelope;
        Json body;
        std::optional<Json> notice;
        bool stops;
    };
    const Json by = {{"fromnickname", "房管"}, {"fromuserid", 9}};
    // Adds case fields to the sanction's "by" fields, so every body names the admin 房管 with id 9.
    auto with = [&](Json extra) {
        Json b = by;
        for (auto& [k, v] : extra.items())
            b[k] = v;
        return b;
    };
    const Case cases[] = {
        {"kicked 1 hour",
         801,
         {},
         with({{"userid", "300300"}, {"expiretime", 3600}}),
         Json{{"code", 100801}, {"msg", "已被 房管(9) 踢出直播间 1 小时！"}},
         true},
        {"kicked 30 days",
         801,
         {},
         with({{"userid", kBot}, {"expiretime", 2592000}}),
         Json{{"code", 100801}, {"msg", "已被 房管(9) 踢出直播间 30 天！"}},
         true},
        {"blacklisted",
         801,
         {},
         with({{"userid", kBot}, {"expiretime", 0}}),
         Json{{"code", 100801}, {"msg", "已被 房管(9) 加入进房黑名单！"}},
         true},
        {"kicked unknown time", 801, {}, with({{"userid", kBot}, {"expiretime", 5}}), {}, true},
        {"other user kicked", 801, {}, with({{"userid", 5}, {"expiretime", 0}}), {}, false},
        {"muted",
         802,
         {},
         with({{"userid", kBot}, {"bantime", 60}}),
         Json{{"code", 100802}, {"msg", "已被 房管(9) 禁言 60 秒"}},
         false},
        {"other user muted", 802, {}, with({{"userid", 5}, {"bantime", 60}}), {}, false},
        {"unmuted",
         803,
         {{"senderid", 9}},
         {{"userid", kBot}},
         Json{{"code", 100803}, {"msg", "用户(9)取消了禁言"}},
         false},
        {"refusal 605",
         901,
         {{"errorno", 605}, {"type", 2}},
         Json::object(),
         Json{{"code", 100901}, {"msg", "发言频率太高"}},
         false},
        {"refusal 632",
         901,
         {{"errorno", 632}, {"type", 2}},
         Json::object(),
         Json{{"code", 100901}, {"msg", "账号未绑定手机号不能发言"}},
         false},
        {"605 of type 1", 901, {{"errorno", 605}, {"type", 1}}, Json::object(), {}, false},
        {"610 after login", 901, {{"errorno", 610}, {"type", 2}}, Json::object(), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "/status" is set back to 0 before each case, so a stop left by the case before cannot be
        // mistaken for this one's.
        config().set("/status", 0);
        test::RoomRecorder r;
        handler_data(r,
                     frame_text(c.cmd, c.envelope.is_null() ? Json::object() : c.envelope, c.body));
        if (c.notice) {
            ASSERT_EQ(r.notices.size(), 1u);
            EXPECT_EQ(r.notices[0].first, 1);
            EXPECT_EQ(r.notices[0].second, *c.notice);
        } else {
            EXPECT_TRUE(r.notices.empty());
        }
        // 2 after a kick of the bot, otherwise still 0.
        EXPECT_EQ(config().get("/status"), c.stops ? 2 : 0);
    }
    // 803 without a body fails.
    EXPECT_THROW(handler_data(room, frame_text(803, {{"senderid", 9}}, nullptr)), Failure);
}

}  // namespace
}  // namespace roomcore
