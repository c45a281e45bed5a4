#pragma once
// What a capture folder holds, told to the sandbox's page before the program's 清空 removes it
// all: the program's own captures (".jpg" files in its day folders, named like "20240501") with
// their exact size, and every other entry, which is the host's own. The program's statistics
// cannot tell the two apart (they count every sub-folder, and the size in whole MB rounded up).
// Served on 127.0.0.1 (port chosen by the system) as "GET /folder?key=K&path=P", readable from
// any page (CORS "*") that knows the key of this run: the page gets its address with the key.

#include <filesystem>
#include <string>

#include "core/common/json.h"
#include "tests/fakes/loopback_server.h"

namespace sandbox {

class CaptureFolderListing {
public:
    // Names of the host's own entries told at most; the rest are counted.
    static constexpr int kNamesTold = 20;

    CaptureFolderListing();
    ~CaptureFolderListing();
    CaptureFolderListing(const CaptureFolderListing&) = delete;
    CaptureFolderListing& operator=(const CaptureFolderListing&) = delete;

    // "http://127.0.0.1:<port>/folder?key=<key>": the page adds "&path=<folder>".
    std::string url() const;

    // {"captures", "capture_bytes", "day_folders", "others": [{"name", "folder", "files"}],
    //  "more_others", "fingerprint"}: the captures of the day folders directly inside `folder`,
    // and the other entries (a file, a folder with how many files it holds, or a day folder's file
    // that is no capture, named with its day folder), the first kNamesTold of them by name; and a
    // value that changes with anything made, removed, renamed or written at any depth, so that
    // the page empties the folder only as it was described. {"error": why} when `folder` cannot be
    // listed.
    static roomcore::Json describe(const std::filesystem::path& folder);

private:
    std::string key_;
    roomcore::test::LoopbackServer server_;  // last: stopped before the rest goes
};

}  // namespace sandbox
