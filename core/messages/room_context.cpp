/*
 * Provides the shared rich-level name table and the RoomContext members that are not pure virtual.
 * Construction ties each context to a FrameLines object that it keeps alive through a shared
 * pointer. The default AI chat writes a line when the backend reports a failure. Voice and capture
 * requests go to the hub's backlog keeping only the newest waiting ones, and any refusal is
 * written as a line under the shared budget.
 */
#include "core/messages/room_context.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "core/app/custom_signal.h"
#include "core/app/push_refusal.h"
#include "core/backend/ai_chat.h"
#include "core/common/text_head.h"

namespace roomcore {

const std::map<std::int64_t, std::string>& rich_level_table() {
    // Built once, on the first call, and shared by every caller afterwards.
    static const std::map<std::int64_t, std::string> table = {
        {0, "平民"},       {1, "1富"},          {2, "2富"},       {3, "3富"},
        {4, "4富"},        {5, "5富"},          {6, "6富"},       {7, "7富"},
        {8, "8富"},        {9, "9富"},          {10, "10富"},     {11, "男爵"},
        {12, "子爵"},      {13, "伯爵"},        {14, "侯爵"},     {15, "公爵"},
        {16, "郡公"},      {17, "国公"},        {18, "王爵"},     {19, "藩王"},
        {20, "郡王"},      {21, "亲王"},        {22, "国王"},     {23, "皇帝"},
        {24, "大帝"},      {25, "天君"},        {26, "神"},       {27, "上神"},
        {28, "神皇"},      {29, "神尊"},        {30, "诸神之神"}, {31, "创世神"},
        {32, "未来神"},    {33, "神之始祖"},    {34, "宇宙之神"}, {100, "万古神"},
        {200, "宇宙之神"}, {10000, "自定义神"},
    };
    return table;
}

RoomContext::RoomContext() : RoomContext(std::make_shared<FrameLines>()) {}
// lines_ is initialised before frame_lines, which refers to *lines_. The shared pointer keeps
// those lines alive as long as the context exists.
RoomContext::RoomContext(std::shared_ptr<FrameLines> lines)
    : lines_(std::move(lines)), frame_lines(*lines_) {}
RoomContext::~RoomContext() = default;

void RoomContext::notify_page_kept(int kind, const Json& data) {
    notify_page(kind, data);
}

std::optional<std::string> RoomContext::ai_chat(const std::string& text) {
    return backend::get_ai_chat(text, [&](const std::string& failure) {
        // The line carries the failure cut to kKindBytes and the asked text cut to
        // kQuotedFrameBytes; the result is the backend's answer as it is.
        frame_lines.write(FrameLine::AiChat, [&] {
            return "智能聊天回复内容获取失败(" + text_head(failure, FailureKinds::kKindBytes) +
                   ")：" + text_head(text, kQuotedFrameBytes);
        });
    });
}

void RoomContext::play_tts_sound(const std::string& request_json) {
    // The voice backlog speaks only the newest of more than two waiting requests.
    hand_request_to_hub(&CustomSignal::play_tts_sound_sig, request_json, "语音播报", 3);
}

void RoomContext::automatic_screen_capture(const std::string& tag) {
    // A newer burst takes over from an older one.
    hand_request_to_hub(&CustomSignal::automatic_screen_capture_sig, tag, "自动截屏", 1);
}

void RoomContext::hand_to_hub(HubBacklog::Signal signal, const std::string& payload,
                              HubBacklog::Waiting waiting, std::size_t keep) {
    if (!hub_backlog().put(signal, QString::fromStdString(payload), waiting, keep)) {
        frame_lines.write(FrameLine::PushRefused,
                          [&] { return push_refused_line(text_head(payload, kQuotedFrameBytes)); });
    }
}

void RoomContext::hand_request_to_hub(HubBacklog::Signal signal, const std::string& payload,
                                      std::string_view what, std::size_t keep) {
    // Requests always wait as Newest, so when the backlog is over `keep`, older waiting ones give
    // way to newer ones.
    if (!hub_backlog().put(signal, QString::fromStdString(payload), HubBacklog::Waiting::Newest,
                           keep)) {
        frame_lines.write(FrameLine::RequestRefused, what, [&](std::string_view kind) {
            return "界面线程积压已满，请求未送达(" + std::string(kind) + ")：" +
                   text_head(payload, kQuotedFrameBytes);
        });
    }
}

void RoomContext::sleep_ms(std::int64_t ms) {
    // A zero or negative pause returns at once.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace roomcore
