/*
 * Remembers the host's sign-in in an enciphered, hex-encoded file in the data root and sets up the
 * signed-in user's folders. remember_pwd picks a mode: delete removes the file, and no data means
 * read mode. read_mode checks the login's age and machine address and drops the file when it is
 * stale or from another machine. Save mode writes or keeps the file through save_login, then
 * set_up_user_folder points config() at the user's subfolders. The plain text "$ user password mac
 * seconds $" is split at blanks into six fields, so blanks in a user name or password are refused.
 */
#include "core/backend/saved_login.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/app/app_log.h"
#include "core/app/config.h"
#include "core/app/process.h"
#include "core/common/clock.h"
#include "core/common/failure.h"
#include "core/common/py_value.h"
#include "core/common/utf8_text.h"
#include "core/protect/cipher.h"
#include "core/protect/log_transform.h"

namespace roomcore::backend {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSavedLoginFileName = "eup";

// Every answer has error, msg and data; data starts as an empty string and only read mode replaces
// it with the login map.
Json reply(int error, const char* msg) {
    return Json{{"error", error}, {"msg", msg}, {"data", ""}};
}

void log_error_line(const std::string& text) {
    RC_LOG_ERROR(enc_log(text));
}

// Upper-cases the address so the one stored at save time and the one compared at read time have
// the same form.
std::string upper_mac() {
    std::string mac = process().mac;
    for (char& c : mac)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return mac;
}

// Whole seconds, floored, for both the saved time and the age check: a save at 1000.9 s records
// 1000.
long long now_whole_s() {
    return static_cast<long long>(std::floor(clock::now_s()));
}

// Reads the whole file as bytes; a file that cannot be opened or fails mid-read raises an OS
// failure, which read_mode or remember_pwd catches.
std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        raise_failure(failure_kind::kOSError, "cannot open the saved login");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        raise_failure(failure_kind::kOSError, "cannot read the saved login");
    return text;
}

// Writes `text` as the whole file, which only its owner may read.
void write_private_file(const fs::path& file, const std::string& text) {
#ifndef _WIN32
    // O_TRUNC makes the new text replace any old content, and O_CLOEXEC keeps the descriptor out
    // of child processes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        raise_failure(failure_kind::kOSError, "cannot write the saved login");
    // An older file may have been made with wider permissions.
    (void)::fchmod(fd, 0600);
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes at the offset written so far;
    // zero or an error closes the descriptor before raising.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            ::close(fd);
            raise_failure(failure_kind::kOSError, "cannot write the saved login");
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a write that did not land, so its failure counts as a failed save.
    if (::close(fd) != 0)
        raise_failure(failure_kind::kOSError, "cannot write the saved login");
#else
    // The stream writes the file, and owner-only read and write permissions are set after it is
    // closed; a failed write or close leaves the stream failed.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        raise_failure(failure_kind::kOSError, "cannot write the saved login");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

// Splits at each single blank and keeps empty fields: "$ a b m 5 $" gives six fields, while two
// blanks in a row add an empty field between them.
std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = text.find(' ', start);
        if (blank == std::string::npos)
            break;
        fields.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The fields used from the saved text; the two $ markers in fields 0 and 5 are not kept or
// checked.
struct SavedLogin {
    std::string username;
    std::string password;
    std::string mac;
    long long saved_at_s = 0;
};

// The file holds the enciphered text as hex; decode_saved_login undoes these steps in reverse
// order.
std::string encode_saved_login(const std::string& text) {
    return hex_encode(encipher(CipherPurpose::SavedLogin, text), true);
}

// Throws Failure for any content that is not a saved login.
SavedLogin decode_saved_login(const std::string& content) {
    // Hex to bytes, decipher, then require valid UTF-8 before splitting; any step can raise.
    const std::string text = checked_utf8(decipher(CipherPurpose::SavedLogin, hex_decode(content)));
    const std::vector<std::string> fields = split_blanks(text);
    // Anything but exactly six fields, such as a blank inside a stored value, is rejected.
    if (fields.size() != 6) {
        raise_failure(failure_kind::kValueError,
                      fmt::format("saved login has {} fields, not 6", fields.size()));
    }
    SavedLogin saved;
    saved.username = fields[1];
    saved.password = fields[2];
    saved.mac = fields[3];
    saved.saved_at_s = py_int(Json(fields[4]));
    return saved;
}

// A file that is not there is no error here.
void remove_if_present(const fs::path& file) {
    if (fs::exists(file))
        fs::remove(file);
}

// Strings are taken as they are; any other JSON value becomes its py_str text.
std::string text_value(const Json& value) {
    return value.is_string() ? value.get<std::string>() : py_str(value);
}

// Raises a type failure when the sign-in data is not a map and a key failure naming the key when
// it is absent; remember_pwd does not catch these.
const Json& required(const Json& data, const char* key) {
    if (!data.is_object()) {
        raise_failure(failure_kind::kTypeError,
                      fmt::format("sign-in data is a JSON {}, not a map", data.type_name()));
    }
    const auto found = data.find(key);
    if (found == data.end())
        raise_failure(failure_kind::kKeyError, key);
    return *found;
}

// No file answers success with the empty data string. A login aged 90 days or more is deleted and
// also answers success. A login from another machine address is deleted and answers -1. For
// example, a login saved at 1000 s and read at 7777000 s is exactly 7776000 s old, so it has
// expired.
Json read_mode(const fs::path& file, const std::string& mac) {
    try {
        if (!fs::exists(file))
            return reply(0, "");
        const SavedLogin saved = decode_saved_login(read_text_file(file));
        const long long age_s = now_whole_s() - saved.saved_at_s;
        if (age_s >= kSavedLoginMaxAge_s) {
            fs::remove(file);
            return reply(0, "");
        }
        if (saved.mac != mac) {
            fs::remove(file);
            return reply(-1, "保存的账号信息不合法");
        }
        Json answer = reply(0, "");
        answer["data"] = Json{{"username", saved.username}, {"password", saved.password}};
        return answer;
    } catch (const std::exception& error) {
        log_error_line(fmt::format("账号信息提取失败：{}", describe_failure(error)));
        std::error_code ignored;
        fs::remove(file, ignored);
        return reply(-1, "操作失败");
    }
}

// Writes or keeps the saved login; throws Failure when it cannot.
void save_login(const fs::path& file, const std::string& username, const std::string& password,
                const std::string& mac) {
    // Blanks separate the saved fields, so such a value would split into more than six.
    if (username.find(' ') != std::string::npos || password.find(' ') != std::string::npos) {
        // Such a login could never be read back: make sure none is left behind.
        remove_if_present(file);
        raise_failure(failure_kind::kValueError,
                      "a user name or password with a blank cannot be remembered");
    }
    // For example, user a, password b, address M at 1700 s gives "$ a b M 1700 $".
    const std::string text = fmt::format("$ {} {} {} {} $", username, password, mac, now_whole_s());
    const std::string enc_data = encode_saved_login(text);
    if (fs::exists(file)) {
        // This read sits outside the try, so an unreadable file raises to remember_pwd, which logs
        // it and answers -1.
        const std::string content = read_text_file(file);
        try {
            // A different login, or content that cannot be decoded, falls through and is
            // overwritten.
            const SavedLogin saved = decode_saved_login(content);
            if (saved.username == username && saved.password == password && saved.mac == mac) {
                return;  // the same login: its first save time stays
            }
        } catch (const std::exception&) {
            // Unreadable content is replaced below.
        }
    }
    write_private_file(file, enc_data);
}

// Builds the user's folder under the data root from user_folder_name, records the five paths in
// config(), creates the four subfolders when missing and sets all five to owner-only permissions,
// ignoring permission errors.
void set_up_user_folder(const std::string& username) {
    const fs::path user_path = process().app_data_path / user_folder_name(username);
    const fs::path sound_path = user_path / "se";
    const fs::path sound_config_path = user_path / "sc";
    const fs::path jp_config_path = user_path / "scc";
    const fs::path db_path = user_path / "ch";
    config().set("/user_path", user_path.string());
    config().set("/ch_path", db_path.string());
    config().set("/sound/path", sound_path.string());
    config().set("/sound/config_path", sound_config_path.string());
    config().set("/jp/config_path", jp_config_path.string());
    for (const fs::path& folder : {sound_path, sound_config_path, jp_config_path, db_path}) {
        if (!fs::exists(folder))
            fs::create_directories(folder);
    }
    // The user's folder is the user's alone.
    for (const fs::path& folder :
         {user_path, sound_path, sound_config_path, jp_config_path, db_path}) {
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
    // The audio subsystem restores the user's output device here once it exists. The capture
    // folder is restored by the sign-in slot right after this call (capture sits above backend).
}

// Keeps the last `count` UTF-8 characters of `text`.
std::string last_characters(const std::string& text, std::size_t count) {
    // Walks back from the end one character at a time, stepping over continuation bytes (10xxxxxx)
    // to each lead byte. For example, "abcdé" with count 4 gives "bcdé"; text shorter than count
    // is returned whole.
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < count) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        ++taken;
    }
    return text.substr(start);
}

// Control bytes, DEL and characters reserved in Windows file names are unsafe; bytes of 0x80 and
// above pass, so multi-byte characters stay intact.
bool unsafe_in_file_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

// The name joins 24 digest digits, up to 4 tail characters and 4 more digest digits, dropping
// digits 25-28. Each unsafe byte becomes one '_'.
std::string user_folder_name(const std::string& username) {
    const std::string digest = md5_hex("xrq_" + username + "_$");
    std::string tail = last_characters(username, 4);
    for (char& c : tail) {
        if (unsafe_in_file_name(static_cast<unsigned char>(c)))
            c = '_';
    }
    return digest.substr(0, 24) + tail + digest.substr(28, 4);
}

// Delete mode wins over data, and no data means read mode. With data, a missing key throws out of
// this function before anything is written.
Json remember_pwd(const std::optional<Json>& data, bool is_del) {
    const std::string mac = upper_mac();
    const fs::path file = process().app_data_path / kSavedLoginFileName;

    if (is_del) {
        remove_if_present(file);
        return reply(0, "");
    }
    if (!data)
        return read_mode(file, mac);

    // Starts as failure, so a caught save error answers -1 while the folder setup below still
    // runs.
    Json result = reply(-1, "操作失败");
    // remember is judged by py_truthy rather than required to be a boolean.
    const bool remember = py_truthy(required(*data, "remember"));
    const std::string username = text_value(required(*data, "username"));
    if (remember) {
        const std::string password = text_value(required(*data, "password"));
        // The data root is created first so the saved file can be written into it.
        if (!fs::exists(process().app_data_path))
            fs::create_directories(process().app_data_path);
        try {
            save_login(file, username, password, mac);
            result = reply(0, "");
        } catch (const std::exception& error) {
            log_error_line(fmt::format("记住密码操作失败：{}", describe_failure(error)));
        }
    } else {
        // Not remembering removes any saved login and answers success.
        remove_if_present(file);
        result = reply(0, "");
    }
    // Runs after both remember and forget, even when saving failed, so the signed-in user gets
    // folders and config() paths.
    set_up_user_folder(username);
    return result;
}

}  // namespace roomcore::backend
