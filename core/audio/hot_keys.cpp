#include "core/audio/hot_keys.h"

#include <fmt/format.h>

#include <QString>
#include <map>
#include <memory>

#include "core/app/config.h"
#include "core/app/custom_signal.h"
#include "core/app/hub_backlog.h"
#include "core/audio/audio_status.h"
#include "core/backend/backend_call.h"
#include "core/common/failure.h"
#include "core/common/json_text.h"
#include "core/platform/global_hot_key.h"

namespace roomcore::audio {
namespace {

constexpr const char* kRegistrarSuffix = "__hk$";
constexpr const char* kTable = "/sound/hk";

// The registrar objects of the table, by "<key>__hk$". User-interface thread only.
std::map<std::string, std::shared_ptr<platform::GlobalHotKey>>& registrars() {
    static auto* objects = new std::map<std::string, std::shared_ptr<platform::GlobalHotKey>>();
    return *objects;
}

Json table() {
    Json hk = config().get(kTable);
    return hk.is_object() ? hk : Json::object();
}

void store_table(Json hk) {
    config().set(kTable, std::move(hk));
}

// Takes the registrar object of `key` out; throws KeyError when there is none.
std::shared_ptr<platform::GlobalHotKey> take_registrar(const std::string& key) {
    auto& objects = registrars();
    const auto found = objects.find(key + kRegistrarSuffix);
    if (found == objects.end())
        raise_failure(failure_kind::kKeyError, key + kRegistrarSuffix);
    auto registrar = found->second;
    objects.erase(found);
    return registrar;
}

// Lets go of `key` where `registrar` holds it. A refused key (a text that names no key, a key
// another program holds) keeps its table entries while its registrar holds nothing: there is
// nothing to let go of, and the sound can be bound again.
void let_go(platform::GlobalHotKey& registrar, const std::string& key) {
    if (registrar.holds(key))
        registrar.unregister_key(key);
}

const std::string& text_of(const Json& value, const char* what) {
    if (!value.is_string())
        raise_failure(failure_kind::kTypeError, fmt::format("{}不是文本", what));
    return value.get_ref<const std::string&>();
}

bool is_ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// The table's text of the key that `key` names: `key` itself when the table holds it, else a
// bound text of the same key combination ("ctrl+shift+F1" for "CTRL+SHIFT+F1"), else `key`. Texts
// of one combination are one key: one grab can serve only one of them.
std::string table_key(const Json& hk, const std::string& key) {
    if (hk.contains(key))
        return key;
    const std::string suffix = kRegistrarSuffix;
    for (const auto& entry : registrars()) {
        const std::string bound = entry.first.substr(0, entry.first.size() - suffix.size());
        if (hk.contains(bound) && platform::same_hot_key(bound, key))
            return bound;
    }
    return key;
}

// The callback of a key bound to `hs`; `item` is the binding item, marked already for a sound.
platform::HotKeyCallback callback_for(const std::string& hs, const Json& item) {
    if (hs == kScreenCaptureHotKeyName) {
        return [](const platform::HotKeyPress& press) {
            hub_backlog().put(&CustomSignal::set_screen_capture_hot_key_sig,
                              HotKeyEvent{static_cast<int>(press.press_id)},
                              HubBacklog::Waiting::Kept);
        };
    }
    if (hs == kStopSoundHotKeyName) {
        return [](const platform::HotKeyPress& press) {
            hub_backlog().put(&CustomSignal::set_stop_hot_key_sig,
                              HotKeyEvent{static_cast<int>(press.press_id)},
                              HubBacklog::Waiting::Kept);
        };
    }
    const QString sound_info =
        QString::fromStdString(json_text(item, JsonSeparators::Spaced, false));
    return [sound_info](const platform::HotKeyPress& press) {
        hub_backlog().put(&CustomSignal::set_hot_key_sig, sound_info,
                          HotKeyEvent{static_cast<int>(press.press_id)}, HubBacklog::Waiting::Kept);
    };
}

// One item of the list, marked in place with "_" when it binds a sound (the list as pushed and
// logged after a failure shows the mark); throws on the failures that end the handling of the list.
void bind_item(Json& item) {
    if (!item.is_object())
        raise_failure(failure_kind::kTypeError, "快捷键项不是对象");
    if (!item.contains("id") || !item.contains("hs") || !item.contains("name") ||
        !item.contains("hk") || backend::is_empty_value(item["hk"])) {
        push_sound_status(4114, "音效快捷键信息不完整", item);
        return;
    }
    const std::string key = text_of(item["hk"], "hk");
    const std::string hs = text_of(item["hs"], "hs");
    if (!is_ascii(key)) {
        push_sound_status(4115, "音效快捷键错误", item);
        return;
    }
    Json hk = table();
    const std::string bound_key = table_key(hk, key);
    if (hk.contains(bound_key) && hk[bound_key] == Json(hs))
        return;
    if (hk.contains(hs)) {
        const std::string old_key = text_of(hk[hs], "hk");
        hk.erase(old_key);
        hk.erase(hs);
        store_table(hk);
        let_go(*take_registrar(old_key), old_key);
    }
    if (hk.contains(bound_key)) {
        const std::string old_sound = text_of(hk[bound_key], "hs");
        hk.erase(bound_key);
        hk.erase(old_sound);
        store_table(hk);
        let_go(*take_registrar(bound_key), bound_key);
    }
    hk[key] = hs;
    hk[hs] = key;
    store_table(hk);
    auto registrar = std::make_shared<platform::GlobalHotKey>();
    registrars()[key + kRegistrarSuffix] = registrar;
    if (hs != kScreenCaptureHotKeyName && hs != kStopSoundHotKeyName)
        item["_"] = 1;
    registrar->register_key(key, callback_for(hs, item), true);
}

}  // namespace

std::string set_audio_hot_key(const std::string& sound_info_data) {
    if (!platform::global_hot_keys_available())
        return "暂不支持非Win";
    Json items;
    try {
        items = parse_json(sound_info_data);
    } catch (const std::exception& error) {
        push_sound_status(4112, "音效参数信息不正确", sound_info_data);
        log_audio_error(
            fmt::format("音效参数信息不正确({})：{}", describe_failure(error), sound_info_data));
        return "error";
    }
    try {
        if (!items.is_array())
            raise_failure(failure_kind::kTypeError, "快捷键信息不是列表");
        for (Json& item : items)
            bind_item(item);
    } catch (const std::exception& error) {
        push_sound_status(4113, "音效快捷键设置失败", items);
        log_audio_error(fmt::format("音效快捷键设置失败({})：{}", describe_failure(error),
                                    json_text(items, JsonSeparators::Spaced, false)));
        return "error";
    }
    return "ok";
}

std::string unset_audio_hot_key(const std::string& key_text) {
    Json hk = table();
    const std::string hk_key = table_key(hk, key_text);
    if (!hk.contains(hk_key))
        return "ok";
    try {
        const Json hs = hk[hk_key];
        hk.erase(hk_key);
        store_table(hk);
        const std::string& sound = text_of(hs, "hs");
        if (!hk.contains(sound))
            raise_failure(failure_kind::kKeyError, sound);
        hk.erase(sound);
        store_table(hk);
        const auto found = registrars().find(hk_key + kRegistrarSuffix);
        if (found == registrars().end())
            raise_failure(failure_kind::kKeyError, hk_key + kRegistrarSuffix);
        let_go(*found->second, hk_key);
    } catch (const std::exception& error) {
        log_audio_error(fmt::format("音效快捷键取消失败({})：{}", describe_failure(error), hk_key));
        return "error";
    }
    return "ok";
}

void reset_hot_keys_for_tests() {
    registrars().clear();
    store_table(Json::object());
}

const void* hot_key_registrar_for_tests(const std::string& key) {
    const auto found = registrars().find(key + kRegistrarSuffix);
    return found == registrars().end() ? nullptr : found->second.get();
}

}  // namespace roomcore::audio
