// What every driver of ours needs besides its device: the IUnknown identity and the COM
// result codes its QueryInterface answers with, fixed-size text fields, and the clock its
// sample positions and time stamps are read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "asio/asio.h"

constexpr AsioGuid iunknown_id = {0x00000000, 0x0000, 0x0000,
                                  {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr int32_t com_ok = 0;
constexpr int32_t com_no_interface = static_cast<int32_t>(0x80004002u);
constexpr int32_t com_null_pointer = static_cast<int32_t>(0x80004003u);

bool same_guid(const AsioGuid& a, const AsioGuid& b);

// Copies text into a field of capacity bytes, cut to fit and always terminated.
void copy_text(char* destination, size_t capacity, const std::string& text);

// A steady clock in nanoseconds.
int64_t now_ns();

// A 64-bit count as ASIO's pair of 32-bit halves.
void split_64(uint64_t value, uint32_t& hi, uint32_t& lo);

// A decimal whole number from low to high, the whole text; false leaves value as it was.
bool parse_whole_number(const std::string& text, int32_t low, int32_t high, int32_t& value);

// A driver's settings text, "key=value;key=value": hands each item to apply, split at its
// first '=' (so a value may hold more), and answers the first item apply refused or that
// has no '='; "" when every item was taken. Empty items are passed over.
using SettingApplier = bool (*)(void* settings, const std::string& key, const std::string& value);
std::string first_refused_setting(const std::string& text, SettingApplier apply, void* settings);
