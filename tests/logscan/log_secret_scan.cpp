// Runs after every other test program of the suite: decodes every log file the suite's programs
// kept (see tests/support/kept_logs.h) and looks for the suite's secrets in every message. A
// secret in clear in any log line is a fault of the code that wrote the line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tests/support/kept_logs.h"
#include "tests/support/known_settings.h"
#include "tests/support/log_decode.h"
#include "tests/support/test_env.h"

namespace roomcore::test {
namespace {

namespace fs = std::filesystem;

// The secrets the suite's tests pass to the code: passwords, mobile numbers, SMS codes, platform
// tokens and cookies (the `cd` value carries the cookie), socket tokens. Only values that cannot
// turn up in a log line by chance are listed; the made-up installation keys come from the noted
// secrets. A value made of digits only counts where no digit stands next to it (a port or a time
// may hold the same digits).
const std::vector<std::string> kFixedSecrets = {
    // passwords
    "hunter2", "secret pw", "pässwörd!", "p@ss", "pw-Zq81x",
    // mobile numbers (a masked one keeps only its last four digits)
    "13800000000", "13812345678", "13955501234",
    // SMS codes
    "918273",
    // platform tokens and cookies
    "tok_42", "tok-secret", "tok-abc", "KugooID=123&t=", "KugooID=42&t=abc",
    // socket tokens
    "sock-Tk55aa", "slow-token",
    // made by the fake platform's scheduler: soctoken-1, soctoken-2, ... (found by prefix below)
};
constexpr const char* kSocketTokenPrefix = "soctoken-";

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool digit_at(const std::string& text, std::size_t at) {
    return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
}

// The secrets found in one message.
class SecretFinder {
public:
    explicit SecretFinder(std::vector<std::string> secrets) {
        for (auto& secret : secrets) {
            if (secret.size() < 4)
                continue;  // too short to tell from ordinary text
            lengths_.insert(secret.size());
            secrets_.insert(std::move(secret));
        }
        // The set's elements stay where they are, so views of them stay valid.
        for (const std::string& secret : secrets_)
            views_.insert(secret);
    }

    std::size_t size() const { return secrets_.size(); }

    std::vector<std::string> find_in(const std::string& text) const {
        std::vector<std::string> found;
        const std::string_view whole(text);
        // Views, not copies, of every window: the suite's logs hold some ten million characters,
        // and a copy of each window for each secret length made this scan take minutes.
        for (const std::size_t length : lengths_) {
            for (std::size_t at = 0; at + length <= whole.size(); ++at) {
                const std::string_view window = whole.substr(at, length);
                if (views_.count(window) == 0)
                    continue;
                if (all_digits(window) &&
                    ((at > 0 && digit_at(text, at - 1)) || digit_at(text, at + length))) {
                    continue;
                }
                found.emplace_back(window);
            }
        }
        // A socket token of the fake scheduler: the prefix and a number.
        for (std::size_t at = text.find(kSocketTokenPrefix); at != std::string::npos;
             at = text.find(kSocketTokenPrefix, at + 1)) {
            const std::size_t number = at + std::char_traits<char>::length(kSocketTokenPrefix);
            if (digit_at(text, number))
                found.push_back(text.substr(at, number - at + 1) + "…");
        }
        return found;
    }

private:
    std::unordered_set<std::string> secrets_;
    std::unordered_set<std::string_view> views_;  // of secrets_
    std::set<std::size_t> lengths_;
};

std::vector<std::string> known_installation_secrets() {
    const InstallSettings s = known_install_settings();
    return {s.api_aes_key,   s.api_aes_iv,    s.web_aes_key,   s.web_aes_iv,
            s.page_aes_key,  s.pd_aes_key,    s.pd_aes_iv,     s.eup_aes_key,
            s.sound_aes_key, s.api_sign_salt, s.web_sign_salt, s.query_sign_salt};
}

TEST(KeptLogs, NoSecretOfTheSuiteInAnyLogLine) {
    const fs::path folder = kept_logs_folder();
    ASSERT_FALSE(folder.empty()) << kKeptLogsEnv << " names no folder";

    std::vector<std::string> secrets = kFixedSecrets;
    const auto noted = noted_secrets(folder);
    secrets.insert(secrets.end(), noted.begin(), noted.end());
    const auto installation = known_installation_secrets();
    secrets.insert(secrets.end(), installation.begin(), installation.end());
    const SecretFinder finder(std::move(secrets));

    std::set<std::string> programs;
    std::size_t files = 0;
    std::size_t lines = 0;
    std::map<std::string, int> reported;  // at most a few lines per secret and program
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file() || it->path().parent_path().filename() != "l0")
            continue;
        ++files;
        const std::string program =
            fs::relative(it->path(), folder).begin()->string();  // "<program>-<pid>-<n>"
        programs.insert(program.substr(0, program.find('-')));
        for (const std::string& line : read_lines(it->path())) {
            ++lines;
            std::optional<std::string> message;
            try {
                message = decode_log_line_message(line);
            } catch (const std::exception& failure) {
                ADD_FAILURE() << "undecodable line in " << it->path() << ": " << line << " ("
                              << failure.what() << ")";
                continue;
            }
            const std::string text = message ? *message : line;
            for (const std::string& secret : finder.find_in(text)) {
                if (++reported[secret + program] <= 3) {
                    ADD_FAILURE() << "secret \"" << secret << "\" in clear in " << it->path()
                                  << ":\n  " << text;
                }
            }
        }
    }
    ASSERT_FALSE(error) << error.message();
    if (files == 0)
        GTEST_SKIP() << "no log was kept in " << folder << " (no test program wrote one)";

    std::string names;
    for (const auto& name : programs)
        names += " " + name;
    std::cout << "[ scanned  ] " << files << " log files, " << lines << " lines, " << finder.size()
              << " secrets; programs:" << names << "\n";
}

}  // namespace
}  // namespace roomcore::test
