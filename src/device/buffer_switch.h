// The host side of the ASIO buffer exchange: the four callbacks handed to the driver, the
// silencing of its half-buffers, and the two ways the engine starts and stops it.
#pragma once

#include <cstdint>

#include "asio/asio.h"
#include "device/device_state.h"

// The callbacks carry no context, so they reach the device they serve through the one
// record attached here (nullptr detaches it). Handed to the driver by every createBuffers.
ASIOCallbacks* asio_callbacks_for(DeviceState* device);
DeviceState* callback_device();

void bufferSwitch(int32_t half, ASIOBool direct_process);
void sampleRateDidChange(double rate);
int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt);
ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, int32_t half, ASIOBool direct_process);

// Zeroes frames first_frame .. asio_buffer_frames - 1 of the half in every active channel.
void silence_half(DeviceState& device, int32_t half, int32_t first_frame);

// Stops a started driver so that no buffer switch copies audio after it returns, and leaves
// both halves silent. The driver's stop is never called with engine_lock held: a driver may
// wait in stop for the buffer switch in flight, which waits for the lock.
void stop_and_silence(DeviceState& device);

// Starts the driver: device_running is cleared, buffer switches copy audio again.
void start_driver(DeviceState& device);
