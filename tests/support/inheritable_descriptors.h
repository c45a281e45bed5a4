#pragma once
// Descriptors without close-on-exec, as a process holds them after libraries that open files and
// sockets without that flag (the web engine, a log stream): a file, both ends of a pipe and both
// ends of a socket pair. Every program started while they are open inherits them unless the
// starter closes them for it.

#include <filesystem>
#include <vector>

namespace roomcore::test {

class InheritableDescriptors {
public:
    // The file is made in `folder`.
    explicit InheritableDescriptors(const std::filesystem::path& folder);
    ~InheritableDescriptors();
    InheritableDescriptors(const InheritableDescriptors&) = delete;
    InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

    const std::vector<int>& numbers() const { return numbers_; }

private:
    std::vector<int> numbers_;
};

}  // namespace roomcore::test
