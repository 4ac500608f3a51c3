// The names of the server's objects and how an instance changes them, the environment
// variables through which a client hands the server its instance and its own process, and
// the server's exit codes: what both sides must agree on besides the block's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The shared block and the named events of the two channels.
constexpr const char* common_buffer_name = "zorvalin Common_Buff";
constexpr const char* control_request_event_name = "zorvalin Server_Msg";
constexpr const char* control_reply_event_name = "zorvalin Server_RetMsg";
constexpr const char* realtime_request_event_name = "zorvalin Server_RealTime_Msg";
constexpr const char* realtime_reply_event_name = "zorvalin Server_RealTime_RetMsg";
constexpr const char* client_ready_event_name = "zorvalin Client_ReadyServer";
// Set by the server when the room a client armed it for is there (control command 13).
constexpr const char* room_event_name = "zorvalin Server_Room";

// "NAME" in ZORVALIN_INSTANCE=NAME appends ".NAME" to every object name; without it the
// names are the fixed ones.
constexpr const char* instance_variable = "ZORVALIN_INSTANCE";
// ZORVALIN_CLIENT_PID=N (decimal): the server ends, releasing the device, when process N does.
constexpr const char* client_process_variable = "ZORVALIN_CLIENT_PID";

constexpr size_t max_instance_length = 32;

// Held by the server that serves a set of names, for as long as it lives.
constexpr const char* server_claim_name = "zorvalin Server_Owner";

enum ServerExitCode : int32_t {
    server_exit_ok = 0,
    server_exit_start_failed = 1,     // an object, a thread, or the client's process missing
    server_exit_bad_environment = 2,  // an instance or client process id that is malformed
    server_exit_names_taken = 3,      // a live server already serves these names
    server_exit_client_gone_forced = 4,  // the client ended and the device did not close in time
};

// 1 to 32 characters from A-Z, a-z, 0-9, '_' and '-'. The empty text means no instance.
inline bool instance_name_is_valid(const char* instance) {
    size_t length = 0;
    for (const char* c = instance; *c != '\0'; ++c, ++length) {
        const bool allowed = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                             (*c >= '0' && *c <= '9') || *c == '_' || *c == '-';
        if (!allowed || length == max_instance_length) return false;
    }
    return true;
}

inline std::string instance_object_name(const char* name, const std::string& instance) {
    return instance.empty() ? std::string(name) : std::string(name) + "." + instance;
}

struct ObjectNames {
    std::string common_buffer;
    std::string control_request;
    std::string control_reply;
    std::string realtime_request;
    std::string realtime_reply;
    std::string client_ready;
    std::string server_claim;
    std::string room;
};

// The names of one instance (the empty text for none); the instance must be valid.
inline ObjectNames object_names_for(const std::string& instance) {
    return {instance_object_name(common_buffer_name, instance),
            instance_object_name(control_request_event_name, instance),
            instance_object_name(control_reply_event_name, instance),
            instance_object_name(realtime_request_event_name, instance),
            instance_object_name(realtime_reply_event_name, instance),
            instance_object_name(client_ready_event_name, instance),
            instance_object_name(server_claim_name, instance),
            instance_object_name(room_event_name, instance)};
}
