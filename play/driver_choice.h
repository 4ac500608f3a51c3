// Choosing the driver from the --driver argument and the server's driver list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// spec: empty (the first driver), an index into names, or a name: an exact match ignoring
// case, else the one name that contains spec ignoring case. False with a one-line reason
// in error when nothing or more than one driver matches.
bool choose_driver(const std::vector<std::string>& names, const std::string& spec,
                   int32_t& index, std::string& error);
