/*
 * Turns a driver argument into an index into the list of names. The order of the tests decides
 * what an argument means: empty, then a number, then a name. index is written only on success and
 * error only on failure.
 */
#include "driver_choice.h"

#include <cctype>

namespace {

std::string lower(const std::string& text) {
    std::string result = text;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool all_digits(const std::string& text) {
    // Nine digits fit an int32_t, so stoi below cannot overflow. A longer run of digits is looked
    // up as a name.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

bool choose_driver(const std::vector<std::string>& names, const std::string& spec,
                   int32_t& index, std::string& error) {
    if (names.empty()) {
        error = "no ASIO driver is registered";
        return false;
    }
    if (spec.empty()) {
        index = 0;
        return true;
    }
    if (all_digits(spec)) {
        const int32_t wanted = std::stoi(spec);
        if (wanted >= static_cast<int32_t>(names.size())) {
            error = "there is no driver " + spec + " (the drivers are numbered 0 to " +
                    std::to_string(names.size() - 1) + ")";
            return false;
        }
        index = wanted;
        return true;
    }
    const std::string wanted = lower(spec);
    int32_t found = -1;
    int32_t matches = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string name = lower(names[i]);
        // An exact match wins at once, even when other names contain it: "Foo" picks "Foo"
        // although "Foo 2" is listed as well.
        if (name == wanted) {
            index = static_cast<int32_t>(i);
            return true;
        }
        if (name.find(wanted) != std::string::npos) {
            found = static_cast<int32_t>(i);
            ++matches;
        }
    }
    // found holds the last partial match, so it means something only when there was exactly one.
    if (matches == 1) {
        index = found;
        return true;
    }
    error = matches == 0 ? "no driver is named like \"" + spec + "\""
                         : "\"" + spec + "\" matches more than one driver";
    return false;
}
