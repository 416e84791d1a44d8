// Name arithmetic on any byte strings: final components stay inside their
// names, trimming removes only trailing slashes, a parent joined with the
// final component is the name again (up to repeated slashes), and a join
// separates the two parts with at most one byte.
//
// Input: the directory text, a NUL byte, then the name text (up to a NUL).
#include "fs/file_names.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

namespace
{

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The text with every run of slashes made one slash.
std::string squeezed(const std::string &text)
{
    std::string result;
    for (char c : text)
        if (c != '/' || result.empty() || result.back() != '/')
            result += c;
    return result;
}

void check_component(const std::string &name)
{
    const char *text = name.c_str();
    const char *component = final_component(text);
    require(component >= text && component <= text + name.size());
    size_t length = strlen(component);
    size_t trimmed = trimmed_length(component);
    require(trimmed <= length && (length == 0 || trimmed >= 1));
    if (length == 0) {
        require(name.find_first_not_of('/') == std::string::npos);
        return;
    }
    require(component[0] != '/');
    require(component == text || component[-1] == '/');
    require(memchr(component, '/', trimmed) == nullptr);
    for (size_t i = trimmed; i < length; i++)
        require(component[i] == '/');
}

void check_parent(const std::string &name)
{
    const char *text = name.c_str();
    char *parent = parent_name(text);
    std::string parent_text = parent;
    free(parent);
    require(!parent_text.empty());
    require(parent_text == "/" || parent_text.back() != '/');
    require(parent_text == "." || name.compare(0, parent_text.size(), parent_text) == 0);
    const char *component = final_component(text);
    if (component == text || *component == '\0')
        return;
    char *rejoined = join_names(parent_text.c_str(), component, nullptr);
    require(squeezed(rejoined) == squeezed(name));
    free(rejoined);
}

void check_join(const std::string &directory, const std::string &name)
{
    char *start = nullptr;
    char *joined = join_names(directory.c_str(), name.c_str(), &start);
    std::string result = joined;
    size_t name_at = start - joined;
    free(joined);
    require(result.compare(name_at, std::string::npos, name) == 0);
    require(result.size() == name_at + name.size());
    // Before the name: a prefix of the directory that drops only trailing
    // slashes, then "", "/" or ".".
    std::string before = result.substr(0, name_at);
    size_t kept = std::min(directory.size(), before.size());
    while (kept > 0 && before.compare(0, kept, directory, 0, kept) != 0)
        kept--;
    require(directory.find_first_not_of('/', kept) == std::string::npos);
    std::string separator = before.substr(kept);
    require(separator.empty() || separator == "/" || separator == ".");
    if (separator == "/")
        require(name.empty() || name[0] != '/');
    if (kept > 0 && directory[kept - 1] != '/' && (name.empty() || name[0] != '/'))
        require(separator == "/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find('\0');
    std::string directory = input.substr(0, split);
    std::string name;
    if (split != std::string::npos)
        name = input.substr(split + 1);
    name.resize(strlen(name.c_str()));

    check_component(directory);
    check_component(name);
    check_parent(directory);
    check_parent(name);
    check_join(directory, name);
    return 0;
}
