/*
 * Parses and validates the installation settings file, then keeps the result as the process-wide
 * settings. read_install_settings reads key = value lines, accepting only keys listed in kFields
 * and each key only once. It then walks kFields, so every key must be present, non-empty and of
 * its Form. check() judges each value and may normalize it before it is stored through the field's
 * member pointer. Each check that fails throws InstallSettingsError naming the file, the line or
 * key and the reason, never the value. set_install_settings must run before install_settings(),
 * which throws until then.
 */
#include "core/app/install_settings.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/common/utf8_text.h"

namespace roomcore {

namespace {

// How check() judges a value; each row of kFields picks one.
enum class Form {
    Key16,       // Base64 text of exactly 16 bytes
    Salt10,      // text of 10 characters
    Salt12,      // text of 12 characters
    Base64Of12,  // Base64 text of 12 characters
    Url,         // base URL with http:// or https://
    Domain,      // non-empty text without blanks
};

// One setting: its key in the file, the InstallSettings member it fills, and the form its value
// must have.
struct Field {
    const char* key;
    std::string InstallSettings::*member;
    Form form;
};

// The one list of settings: it decides which keys the file may hold, which it must hold and the
// order they are checked in. A new setting needs a member, a row here and an array size equal to
// the row count.
const std::array<Field, 17> kFields{{
    {"api_aes_key", &InstallSettings::api_aes_key, Form::Key16},
    {"api_aes_iv", &InstallSettings::api_aes_iv, Form::Key16},
    {"web_aes_key", &InstallSettings::web_aes_key, Form::Key16},
    {"web_aes_iv", &InstallSettings::web_aes_iv, Form::Key16},
    {"page_aes_key", &InstallSettings::page_aes_key, Form::Key16},
    {"pd_aes_key", &InstallSettings::pd_aes_key, Form::Key16},
    {"pd_aes_iv", &InstallSettings::pd_aes_iv, Form::Key16},
    {"eup_aes_key", &InstallSettings::eup_aes_key, Form::Key16},
    {"sound_aes_key", &InstallSettings::sound_aes_key, Form::Key16},
    {"api_sign_salt", &InstallSettings::api_sign_salt, Form::Salt10},
    {"web_sign_salt", &InstallSettings::web_sign_salt, Form::Salt12},
    {"query_sign_salt", &InstallSettings::query_sign_salt, Form::Base64Of12},
    {"api_host", &InstallSettings::api_host, Form::Url},
    {"platform_service_host", &InstallSettings::platform_service_host, Form::Url},
    {"platform_web_host", &InstallSettings::platform_web_host, Form::Url},
    {"platform_cookie_domain", &InstallSettings::platform_cookie_domain, Form::Domain},
    {"update_host", &InstallSettings::update_host, Form::Url},
}};

std::string_view trim(std::string_view text) {
    // Carriage return counts as a blank, so lines of a file with CRLF endings, which getline
    // leaves ending in '\r', still trim cleanly.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Number of UTF-8 code points, or nullopt when the bytes are not valid UTF-8.
std::optional<std::size_t> utf8_characters(std::string_view text) {
    if (!is_valid_utf8(text))
        return std::nullopt;
    return utf8_length(text);
}

std::optional<QByteArray> strict_base64(std::string_view text) {
    const auto result =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<int>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    // Demands padded Base64: 24 characters ending in two '=' decode to 16 bytes, while the same
    // text without its padding (22 characters) fails the length check.
    if (!result || text.size() % 4 != 0)
        return std::nullopt;
    return *result;
}

// Checks one value; returns the reason it is malformed, or an empty text. Never quotes the value:
// most of these settings are secrets.
std::string check(Form form, std::string& value) {
    switch (form) {
        case Form::Key16: {
            const auto bytes = strict_base64(value);
            if (!bytes || bytes->size() != 16)
                return "is not the Base64 text of 16 bytes";
            return {};
        }
        case Form::Salt10:
        case Form::Salt12: {
            // Length counts UTF-8 code points, not bytes, so a salt with multibyte characters
            // holds more than 10 or 12 bytes.
            const std::size_t want = form == Form::Salt10 ? 10 : 12;
            const auto length = utf8_characters(value);
            if (!length || *length != want)
                return fmt::format("is not a text of {} characters", want);
            return {};
        }
        case Form::Base64Of12: {
            // The decoded bytes must themselves be valid UTF-8 of exactly 12 code points.
            const auto bytes = strict_base64(value);
            const auto length =
                bytes ? utf8_characters(std::string_view(bytes->constData(), bytes->size()))
                      : std::nullopt;
            if (!length || *length != 12)
                return "is not the Base64 text of 12 characters";
            return {};
        }
        case Form::Url: {
            const std::size_t scheme_length = value.starts_with("http://")    ? 7
                                              : value.starts_with("https://") ? 8
                                                                              : 0;
            if (scheme_length == 0)
                return "does not start with http:// or https://";
            while (value.ends_with('/'))
                value.pop_back();
            if (value.size() <= scheme_length || value[scheme_length] == '/')
                return "has no host";
            if (value.find_first_of(" \t") != std::string::npos)
                return "contains a blank";
            return {};
        }
        case Form::Domain:
            if (value.find_first_of(" \t/") != std::string::npos)
                return "is not a domain name";
            return {};
    }
    return {};
}

std::optional<InstallSettings> g_settings;
std::atomic<bool> g_loaded{false};

}  // namespace

InstallSettings read_install_settings(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw InstallSettingsError(
            fmt::format("installation settings file {} is missing or cannot be read", name));
    }

    // std::less<> lets a string_view key be looked up without building a std::string.
    std::map<std::string, std::string, std::less<>> values;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before the blank and comment checks, so messages give the file's real line
        // number.
        ++number;
        std::string_view text = line;
        if (number == 1 && text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);
        text = trim(text);
        if (text.empty() || text.front() == '#')
            continue;
        const auto eq = text.find('=');
        // The first '=' splits the line, so a value may itself hold '=', as Base64 padding does.
        const std::string_view key = eq == std::string_view::npos ? text : trim(text.substr(0, eq));
        if (eq == std::string_view::npos || key.empty()) {
            throw InstallSettingsError(fmt::format(
                "installation settings file {}: line {} is malformed (expected key = value)", name,
                number));
        }
        const bool known = std::any_of(kFields.begin(), kFields.end(),
                                       [&](const Field& f) { return key == f.key; });
        if (!known) {
            throw InstallSettingsError(fmt::format(
                "installation settings file {}: line {}: unknown key {}", name, number, key));
        }
        // A repeated key is refused even when it repeats the same value.
        if (values.contains(key)) {
            throw InstallSettingsError(fmt::format(
                "installation settings file {}: line {}: key {} given twice", name, number, key));
        }
        // An empty value is accepted here and refused in the second pass, with its key named.
        values.emplace(std::string(key), std::string(trim(text.substr(eq + 1))));
    }

    InstallSettings settings;
    // The second pass runs in kFields order and throws at the first missing, empty or malformed
    // key.
    for (const auto& field : kFields) {
        const auto found = values.find(field.key);
        if (found == values.end()) {
            throw InstallSettingsError(
                fmt::format("installation settings file {}: key {} is missing", name, field.key));
        }
        // A copy, since check() may shorten it.
        std::string value = found->second;
        if (value.empty()) {
            throw InstallSettingsError(
                fmt::format("installation settings file {}: key {} is empty", name, field.key));
        }
        if (const auto reason = check(field.form, value); !reason.empty()) {
            throw InstallSettingsError(
                fmt::format("installation settings file {}: key {} {}", name, field.key, reason));
        }
        settings.*field.member = std::move(value);
    }
    return settings;
}

void set_install_settings(InstallSettings settings) {
    g_settings = std::move(settings);
    // The release store after the assignment pairs with the acquire in install_settings(), so a
    // reader that sees true also sees the settings.
    g_loaded.store(true, std::memory_order_release);
}

const InstallSettings& install_settings() {
    if (!g_loaded.load(std::memory_order_acquire)) {
        throw InstallSettingsError("no installation settings were loaded");
    }
    return *g_settings;
}

}  // namespace roomcore
