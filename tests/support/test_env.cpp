/*
 * Shared test setup. Temporary folders hand their logs to keep_logs_under and are then removed.
 * Randomly generated installation settings are installed in memory or written as a key = value
 * file, and reset_test_config builds a config from them, installing a generated set first when
 * none is installed. The log helpers start, stop and read the log, taking the file from
 * log_file_path, so they read whichever log was loaded last.
 */
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/protect/log_transform.h"
#include "tests/support/kept_logs.h"

namespace roomcore::test {

namespace {

std::string random_base64_bytes(int count) {
    // Draws count random bytes, each from bounded(256), and Base64-encodes them; 16 bytes give 24
    // characters.
    QByteArray bytes(count, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes.toBase64().toStdString();
}

std::string random_text(int count) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    for (int i = 0; i < count; ++i) {
        // sizeof alphabet includes the terminating zero, hence the minus one, so only the 62
        // letters and digits can be drawn.
        text +=
            alphabet[QRandomGenerator::global()->bounded(static_cast<int>(sizeof alphabet - 1))];
    }
    return text;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rc-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place through data() and creates the folder with
    // owner-only permissions.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Logs are handed on before the folder is removed; remove_all errors are ignored, so the
    // destructor does not throw.
    keep_logs_under(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

InstallSettings make_test_install_settings() {
    InstallSettings s;
    s.api_aes_key = random_base64_bytes(16);
    s.api_aes_iv = random_base64_bytes(16);
    s.web_aes_key = random_base64_bytes(16);
    s.web_aes_iv = random_base64_bytes(16);
    s.page_aes_key = random_base64_bytes(16);
    s.pd_aes_key = random_base64_bytes(16);
    s.pd_aes_iv = random_base64_bytes(16);
    s.eup_aes_key = random_base64_bytes(16);
    s.sound_aes_key = random_base64_bytes(16);
    s.api_sign_salt = random_text(10);
    s.web_sign_salt = random_text(12);
    // Unlike the other salts, query_sign_salt is kept Base64-encoded, and its decoded text is
    // noted separately below.
    s.query_sign_salt = QByteArray::fromStdString(random_text(12)).toBase64().toStdString();
    s.api_host = "http://127.0.0.1:1";
    s.platform_service_host = "http://127.0.0.1:1";
    s.platform_web_host = "http://127.0.0.1:1";
    s.platform_cookie_domain = "127.0.0.1";
    s.update_host = "http://127.0.0.1:1";
    // Each generated value, the 12 keys, ivs and salts, goes to note_secret; the hosts do not.
    for (const std::string* secret :
         {&s.api_aes_key, &s.api_aes_iv, &s.web_aes_key, &s.web_aes_iv, &s.page_aes_key,
          &s.pd_aes_key, &s.pd_aes_iv, &s.eup_aes_key, &s.sound_aes_key, &s.api_sign_salt,
          &s.web_sign_salt, &s.query_sign_salt}) {
        note_secret(*secret);
    }
    note_secret(QByteArray::fromBase64(QByteArray::fromStdString(s.query_sign_salt)).toStdString());
    return s;
}

const InstallSettings& install_test_settings(InstallSettings settings) {
    set_install_settings(std::move(settings));
    return install_settings();
}

void write_install_settings_file(const std::filesystem::path& file, const InstallSettings& s) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    out << "# installation settings for tests\n";
    // One row per field set in make_test_install_settings, in the same order; a field added to
    // InstallSettings is not written unless a row is added here.
    const std::pair<const char*, const std::string*> rows[] = {
        {"api_aes_key", &s.api_aes_key},
        {"api_aes_iv", &s.api_aes_iv},
        {"web_aes_key", &s.web_aes_key},
        {"web_aes_iv", &s.web_aes_iv},
        {"page_aes_key", &s.page_aes_key},
        {"pd_aes_key", &s.pd_aes_key},
        {"pd_aes_iv", &s.pd_aes_iv},
        {"eup_aes_key", &s.eup_aes_key},
        {"sound_aes_key", &s.sound_aes_key},
        {"api_sign_salt", &s.api_sign_salt},
        {"web_sign_salt", &s.web_sign_salt},
        {"query_sign_salt", &s.query_sign_salt},
        {"api_host", &s.api_host},
        {"platform_service_host", &s.platform_service_host},
        {"platform_web_host", &s.platform_web_host},
        {"platform_cookie_domain", &s.platform_cookie_domain},
        {"update_host", &s.update_host},
    };
    for (const auto& [key, value] : rows)
        out << key << " = " << *value << '\n';
}

void reset_test_config(const std::string& pf) {
    std::string api_host;
    // When install_settings throws InstallSettingsError, a freshly generated set is installed and
    // its api_host is used.
    try {
        api_host = install_settings().api_host;
    } catch (const InstallSettingsError&) {
        api_host = install_test_settings().api_host;
    }
    config().reset(default_config(pf, api_host));
    config().set_ws(nullptr);
}

std::filesystem::path start_test_log(const std::filesystem::path& data_root,
                                     const std::string& mac) {
    // The logger is unloaded first, so the new data root, mac and transforms apply to the log that
    // load_logger opens.
    unload_logger_for_tests();
    process().app_data_path = data_root;
    process().mac = mac;
    set_log_name_transform([](std::string_view text) { return text_transform(text); });
    set_log_message_transform([](std::string_view text) { return enc_log(text); });
    load_logger();
    return log_file_path();
}

void stop_test_log() {
    unload_logger_for_tests();
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is dropped, so a line ending in CRLF compares the same as one
        // ending in LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> read_log_lines() {
    const auto file = log_file_path();
    // An empty log path gives no lines instead of an attempt to open it.
    if (file.empty())
        return {};
    return read_lines(file);
}

}  // namespace roomcore::test
