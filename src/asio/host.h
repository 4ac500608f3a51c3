// The ASIO host library: the list of installed drivers, loading one as the current driver,
// and calls into the current driver. With no current driver every call answers
// ASE_NotPresent and zeroes its outputs.
#pragma once

#include <cstdint>

#include "asio/asio.h"

// Reads the installed drivers once; initialises COM when at least one is listed.
// Answers the number of drivers listed.
int32_t asio_driver_list_build();
int32_t asio_driver_list_count();
// Releases a driver still loaded, frees the list and uninitialises COM if it was initialised.
void asio_driver_list_free();

// Copies the name of entry index: a name of length or more characters becomes its first
// length - 4 characters, "..." and a terminator. Non-zero when there is no such entry.
int32_t getDriverName(int32_t index, char* name, int32_t length);
// Releases the current driver, then creates the driver of the entry with that name.
bool loadDriver(const char* name);
// Makes a driver object created elsewhere the current driver, with one reference that
// removeCurrentDriver releases (for drivers built into the same program, such as test doubles).
void asio_use_driver_object(AsioDriver* driver);
// Lists a driver object created elsewhere under name, after the installed drivers; loading
// it makes it current as asio_use_driver_object does (for in-process tests of the engine).
void asio_driver_list_add_object(const char* name, AsioDriver* driver);
// Releases the current driver, if any (exactly one Release per created driver).
void removeCurrentDriver();
// True while a driver object is loaded, whether or not its init succeeded.
bool asio_driver_loaded();

// Calls the driver's init; on failure the driver stops being current but stays loaded until
// removeCurrentDriver. Fills info's name and error message.
ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOCreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t buffer_frames,
                            ASIOCallbacks* callbacks);
ASIOError ASIODisposeBuffers();
ASIOError ASIOStart();
ASIOError ASIOStop();
ASIOError ASIOGetChannels(int32_t* inputs, int32_t* outputs);
ASIOError ASIOGetLatencies(int32_t* input, int32_t* output);
ASIOError ASIOGetBufferSize(int32_t* min, int32_t* max, int32_t* preferred, int32_t* granularity);
ASIOError ASIOCanSampleRate(double rate);
ASIOError ASIOGetSampleRate(double* rate);
ASIOError ASIOSetSampleRate(double rate);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOFuture(int32_t selector, void* argument);
ASIOError ASIOOutputReady();
