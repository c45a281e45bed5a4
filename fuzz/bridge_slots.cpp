// The bridge slots that take text from the page, each driven with any argument. The first byte
// picks the slot (low bits) and how the rest becomes the argument (high bit: UTF-8, or raw UTF-16
// code units, which is how a page script can hand over unpaired surrogates).
//
// The process is set up as the program's load does it: an application object on the off-screen
// platform, the bridge object, the signal hub wired to it, a recording main window and window
// host, and a data root in a temporary folder. Backend calls fail
// before any connection is made; no window is opened and no address leaves the
// process (web addresses reach a recording opener).
//
// Besides the sanitizers, each input checks what a slot promises: a reply object is JSON text
// with an "error" member, a push hands its callback a JSON value, a window or web address is a
// web address, and everything the slots write stays inside the data root. An exception leaving a
// slot is reported by the program's event loop; here it ends the input.

#include <stdlib.h>

#include <QApplication>
#include <QObject>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/process.h"
#include "core/backend/saved_login.h"
#include "core/bridge/custom_slot.h"
#include "core/bridge/main_window_hooks.h"
#include "core/bridge/window_host.h"
#include "core/capture/desktop_capture.h"
#include "core/common/clock.h"
#include "core/common/json_text.h"
#include "core/common/utf8_text.h"
#include "core/messages/chat_history.h"
#include "core/messages/room_context.h"
#include "core/platform/desktop_opener.h"
#include "core/startup/signal_wiring.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace roomcore;
namespace fs = std::filesystem;
using fuzz::check;

// What the slots did to the windows and the main page during one input.
class RecordingWindows : public WindowHost, public MainWindowHooks {
public:
    void run_page_script(const QString& script, std::shared_ptr<void>) override {
        scripts.push_back(script);
    }
    void center() override {}

    bool is_open(SecondaryWindow) const override { return false; }
    void reshow(SecondaryWindow) override {}
    void close_window(SecondaryWindow) override {}
    void open_login() override {}
    void open_realtime(const QString&) override {}
    void open_web_data(const QString& url) override { addresses.push_back(url); }
    void open_live_room() override {}
    void set_realtime_opacity(double value) override { opacity = value; }
    QString web_data_url() const override { return QString(); }
    void navigate_web_data(const QString& url) override { addresses.push_back(url); }
    int test_mode() const override { return 0; }

    void clear() {
        scripts.clear();
        addresses.clear();
        opacity = -1;
    }

    std::vector<QString> scripts;
    std::vector<QString> addresses;
    double opacity = -1;
};

class HistoryWriter : public RoomContext {
public:
    void send_text_frame(std::string_view) override {}
    void login_auth(const Json&) override {}
    void notify_page(int, const Json&) override {}
    void like_song(const Json&, const Json&) override {}
    std::optional<std::string> ai_chat(const std::string&) override { return std::nullopt; }
    void play_tts_sound(const std::string&) override {}
    void automatic_screen_capture(const std::string&) override {}
};

struct Process {
    fs::path root;       // temporary folder of the run
    fs::path data_root;  // process().app_data_path inside it
    Json baseline;       // the settings record every input starts from
    RecordingWindows windows;
    std::vector<QUrl> opened;  // what was handed to the desktop's opener
};

Process* g = nullptr;

void remove_root() {
    if (g) {
        std::error_code ignored;
        fs::remove_all(g->root, ignored);
    }
}

bool inside(const fs::path& path, const fs::path& folder) {
    const fs::path normal = path.lexically_normal();
    const fs::path relative = normal.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

void set_up() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No display: no global hot keys and no screen to grab.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Slot traces on the console would only slow the run down.
    std::cout.rdbuf(nullptr);

    fuzz::set_up_once();
    g = new Process;
    std::string pattern = (fs::temp_directory_path() / "bridge-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    g->root = fs::canonical(pattern);
    std::atexit(remove_root);
    // Nothing to start from the program's search path either, and the toolkit's own runtime,
    // cache and configuration folders are inside the temporary folder too.
    for (const char* folder : {"bin", "run", "cache", "config"}) {
        fs::create_directories(g->root / folder);
        fs::permissions(g->root / folder, fs::perms::owner_all, fs::perm_options::replace);
    }
    setenv("PATH", (g->root / "bin").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g->root / "run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g->root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g->root / "config").c_str(), 1);

    static int argc = 1;
    static char name[] = "fuzz_bridge_slots";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);

    g->data_root = g->root / "QrxLiveAssist";
    fs::create_directories(g->data_root / "l0");
    process().app_data_path = g->data_root;
    process().mac = "a1b2c3d4e5f6";
    // A log file the upload slot can name.
    { std::ofstream(g->data_root / "l0" / "FRLa1b2c3d4e5f62026-01-01.log") << "line\n"; }

    slot = new CustomSlot();
    signal = new CustomSignal();
    connect_hub_at_load(signal, slot);
    set_window_host(&g->windows);
    set_main_window_hooks(&g->windows);
    platform::set_desktop_opener([](const QUrl& url) {
        g->opened.push_back(url);
        return true;
    });

    // The backend's address has a scheme the HTTP client refuses: each call fails before any
    // socket is made.
    config().set("/api_host", "closed://127.0.0.1:1");
    // Signed in, a bound room with a few chat rows, the bot stopped, no output device.
    config().set("/token", "tok");
    config().set("/web_ls", "ls");
    config().set("/status", 2);
    config().set("/bind", Json{{"bind", 1}, {"data", {{"rid", 100100}, {"uid", 500500}}}});
    config().set("/ch_path", (g->data_root / "ch").string());
    config().set("/sound/config_path", (g->data_root / "sc").string());
    config().set("/sound/path", "");
    config().set("/sound/output", "");
    fs::create_directories(g->data_root / "ch");
    fs::create_directories(g->data_root / "sc");
    {
        HistoryWriter writer;
        const auto now = static_cast<std::int64_t>(clock::now_s());
        for (int i = 0; i < 5; ++i) {
            writer.chat_queue.put(ChatRecord{now - i * 60, 100100, 1000 + i, "观众", 300300, "场控",
                                             "弹幕" + std::to_string(i)});
        }
        writer.chat_queue.put(ChatRecord{now, 200200, 7, "别的房间", 0, "", "x"});
        writer.chat_queue.put(ChatQueueEnd{});
        save_chat(writer);
    }
    g->baseline = config().snapshot();
}

QString argument(const std::uint8_t* data, std::size_t size, bool utf16) {
    if (!utf16)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(static_cast<char16_t>(data[i] | (data[i + 1] << 8))));
    return text;
}

std::string utf8_of(const QString& text) {
    return text.toUtf8().toStdString();
}

// A slot's reply object: valid UTF-8, JSON, with an "error" member.
void check_reply(const QString& reply) {
    const std::string text = utf8_of(reply);
    check(is_valid_utf8(text), "reply is UTF-8");
    Json value;
    try {
        value = parse_json(text);
    } catch (const std::exception&) {
        check(false, "reply is JSON");
    }
    check(value.is_object() && value.contains("error"), "reply has error");
}

// "callback(<JSON>)" or "callback('<JSON with \\ and \' escaped>')".
void check_push(const QString& script, const char* callback, bool quoted) {
    const std::string text = utf8_of(script);
    const std::string head = std::string(callback) + (quoted ? "('" : "(");
    const std::string tail = quoted ? "')" : ")";
    check(text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
              text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
          "push calls its callback");
    std::string inner = text.substr(head.size(), text.size() - head.size() - tail.size());
    for (const char c : inner) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte < 0x7F, "push payload is printable ASCII");
    }
    if (quoted) {
        std::string unquoted;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == '\'')
                check(false, "no bare quote inside the script string");
            if (inner[i] == '\\') {
                check(i + 1 < inner.size(), "escape has a character");
                ++i;
            }
            unquoted.push_back(inner[i]);
        }
        inner = unquoted;
    }
    try {
        (void)parse_json(inner);
    } catch (const std::exception&) {
        check(false, "push payload is JSON");
    }
}

void check_web_address(const QUrl& url) {
    const QString scheme = url.scheme();
    check(url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
              !url.host().isEmpty(),
          "only web addresses are opened");
}

// The settings paths the sign-in points at the user's folder stay inside the data root.
void check_user_paths() {
    for (const char* pointer :
         {"/user_path", "/ch_path", "/sound/path", "/sound/config_path", "/jp/config_path"}) {
        const Json value = config().get(pointer);
        if (value.is_string() && !value.get<std::string>().empty())
            check(inside(fs::path(value.get<std::string>()), g->data_root), pointer);
    }
}

using TextSlot = QString (CustomSlot::*)(QString);

struct Push {
    TextSlot slot;
    const char* callback;
    bool quoted;
};

const Push kPushes[] = {
    {&CustomSlot::push_ws2web, "updateMsg", false},
    {&CustomSlot::update_acc_status, "checkAccStatusCallback", false},
    {&CustomSlot::tts_play_status, "ttsPlayErrorStatusCallback", false},
    {&CustomSlot::sound_play_status, "soundPlayStatusCallback", false},
    {&CustomSlot::update_robot_status, "updateRobotStatusCallback", false},
    {&CustomSlot::update_viewer_num_info, "updateViewerNumInfoCallback", false},
    {&CustomSlot::update_robot_fx_info, "loginRobotCallback", false},
    {&CustomSlot::stop_robot_callback, "stopRobotCallback", false},
    {&CustomSlot::start_robot_callback, "startRobotCallback", false},
    {&CustomSlot::remember_user_callback, "getRememberedUserCallback", false},
    {&CustomSlot::update_auto_screen_capture_status, "autoScreenCaptureStatusCallback", false},
    {&CustomSlot::update_screen_capture_status, "screenCaptureCallback", true},
};
constexpr std::size_t kPushCount = sizeof(kPushes) / sizeof(kPushes[0]);

// The slots with their own handling, after the pushes in the selector's range.
enum Handled : std::size_t {
    kLogin,
    kRegister,
    kSmsCode,
    kBindRoom,
    kUpdateSettings,
    kUpdateBindRoom,
    kWebData,
    kOpacity,
    kWebPage,
    kAudioDevice,
    kAudioVolume,
    kPlaySound,
    kPlayVoice,
    kEncrypt,
    kDecrypt,
    kSign,
    kSendLog,
    kChatHistory,
    kCaptureTag,
    kHandledCount
};

void run_handled(Handled which, const QString& arg, const std::uint8_t* rest, std::size_t size) {
    CustomSlot& s = *slot;
    switch (which) {
        case kLogin: {
            check_reply(s.login_acc(arg));
            // What the slot does with the page's map after a sign-in the backend accepted.
            Json request;
            try {
                request = parse_json(utf8_of(arg));
            } catch (const std::exception&) {
                return;
            }
            if (request.is_object() && request.contains("username") &&
                request.contains("password")) {
                check_reply(QString::fromStdString(json_text(backend::remember_pwd(request, false),
                                                             JsonSeparators::Spaced, true)));
                check_user_paths();
            }
            return;
        }
        case kRegister:
            return check_reply(s.register_acc(arg));
        case kSmsCode:
            return check_reply(s.send_sms_code(arg));
        case kBindRoom:
            return check_reply(s.bind_room(arg));
        case kUpdateSettings:
            s.update_settings(arg);
            check(config().get("/switch").is_object(), "switches stay a map");
            return;
        case kUpdateBindRoom:
            return check_reply(s.update_bind_room_data(arg));
        case kWebData:
            s.open_qrx_web_data(arg);
            for (const QString& address : g->windows.addresses)
                check(address.startsWith(QLatin1String("http://")) ||
                          address.startsWith(QLatin1String("https://")),
                      "web data window gets a web address");
            return;
        case kOpacity: {
            double value = 0;
            std::uint8_t bytes[sizeof value] = {};
            std::memcpy(bytes, rest, std::min(size, sizeof bytes));
            std::memcpy(&value, bytes, sizeof value);
            const QString answer = s.set_realtime_win_opacity(value);
            const double stored = s.get_realtime_win_opacity();
            check(stored >= 0.1 && stored <= 1.0, "stored opacity in range");
            check(answer == QLatin1String("ok") || answer == QLatin1String("error"), "answer");
            if (g->windows.opacity != -1)
                check(g->windows.opacity == stored, "window takes the stored opacity");
            return;
        }
        case kWebPage:
            s.open_web_page(arg);
            return;
        case kAudioDevice:
            s.set_audio_device(arg);
            return;
        case kAudioVolume:
            config().set("/sound/output", "speaker");
            s.set_audio_volume(arg);
            return;
        case kPlaySound:
            // Past the spacing of play requests, before sign-in (no cache folder to play from).
            config().set("/sound/last_play_time", 0);
            s.play_sound(arg);
            return;
        case kPlayVoice:
            // Without an output device no voice thread starts.
            s.play_tts_sound(arg);
            return;
        case kEncrypt: {
            const QString reply = s.encrypt_request_data(arg);
            check_reply(reply);
            // An envelope opens again to the same value.
            const Json outer = parse_json(utf8_of(reply));
            if (outer["error"] != 0)
                return;
            const Json envelope = parse_json(outer["data"].get<std::string>());
            const std::string sealed = envelope["d"].get<std::string>();
            if (sealed.empty())
                return;
            const QString opened = s.decrypt_response_data(QString::fromStdString(sealed));
            check_reply(opened);
            const Json plain = parse_json(utf8_of(opened));
            check(plain["error"] == 0, "envelope deciphers");
            check(parse_json(plain["data"].get<std::string>()) == parse_json(utf8_of(arg)),
                  "envelope holds the value");
            return;
        }
        case kDecrypt:
            return check_reply(s.decrypt_response_data(arg));
        case kSign:
            return check_reply(s.get_param_sign(arg));
        case kSendLog:
            return check_reply(s.send_log_file(arg));
        case kChatHistory:
            return check_reply(s.query_chat_history(arg));
        case kCaptureTag: {
            // Off-screen the slot only warns; the burst names its files after the tag and saves
            // only names that stay in their folder.
            s.automatic_screen_capture(arg);
            const capture::CaptureInstant instant = capture::capture_instant_now();
            const std::string name = capture::burst_file_name(instant, utf8_of(arg));
            if (capture::file_name_stays_in_folder(name)) {
                const fs::path folder = g->data_root / "jp";
                check(inside(folder / name, folder) && (folder / name).parent_path() == folder,
                      "capture file stays in its folder");
            }
            return;
        }
        case kHandledCount:
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!g)
        set_up();
    if (size < 1)
        return 0;
    const std::size_t choice = (data[0] & 0x7F) % (kPushCount + kHandledCount);
    const bool utf16 = (data[0] & 0x80) != 0;
    const QString arg = argument(data + 1, size - 1, utf16);

    config().reset(g->baseline);
    g->windows.clear();
    g->opened.clear();
    try {
        if (choice < kPushCount) {
            const Push& push = kPushes[choice];
            check((slot->*push.slot)(arg) == QLatin1String("ok"), "push answers ok");
            check(g->windows.scripts.size() == 1, "one push script");
        } else {
            run_handled(static_cast<Handled>(choice - kPushCount), arg, data + 1, size - 1);
        }
    } catch (const std::exception&) {
        // Reported by the event loop of the program.
    }
    for (const QString& script : g->windows.scripts) {
        // Pushes through the hub (sound and voice status) reach their callbacks the same way.
        const std::string text = utf8_of(script);
        const auto open = text.find('(');
        check(open != std::string::npos, "script calls a function");
        const std::string callback = text.substr(0, open);
        const bool quoted = text.compare(open, 2, "('") == 0;
        check_push(script, callback.c_str(), quoted);
    }
    for (const QUrl& url : g->opened)
        check_web_address(url);
    // A sign-in made a user's folder: gone again, so the run does not fill the disk.
    const Json user_path = config().get("/user_path");
    if (user_path != g->baseline.value("user_path", Json()) && user_path.is_string() &&
        inside(fs::path(user_path.get<std::string>()), g->data_root)) {
        std::error_code ignored;
        fs::remove_all(user_path.get<std::string>(), ignored);
    }
    return 0;
}
