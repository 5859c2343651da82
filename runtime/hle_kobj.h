// Kernel objects: items, tasks, signals, message ports, messages, semaphores and IO requests.
#pragma once

#include <cstdint>

#include "guest/guest.h"

void hle_kobj_init();

// A node record in a zero-filled guest block, entered into the item table; returns its address.
uint32_t node_alloc(int subsystem, int type, uint32_t size, const char* name, int* item, void* host);
// A node owned by the current thread; returns its item.
int kobj_new_node(int subsystem, int type, uint32_t size, const char* name);
// A message port without owner and signal; returns its item.
int kobj_new_port(const char* name);

// Offered every message put on a port before it is queued; a non-zero result consumes it.
extern int (*g_port_hook)(int port, int msg);
void port_put(int port, int msg);
int port_get(uint32_t port_addr);
void kobj_port_put(int port, int msg);
void kobj_reply_msg(int msg, uint32_t result);

// IO request record (112 bytes). The IOInfo block the guest passes is the 32 bytes from
// IOR_INFO: command, flags, unit, second flags byte, options, user word, offset, send buffer and
// length, receive buffer and length.
constexpr uint32_t IOR_SIZE = 112;
constexpr uint32_t IOR_DEVICE = 44;  // the device's record address
constexpr uint32_t IOR_INFO = 52;
constexpr uint32_t IOR_INFO_SIZE = 32;
constexpr uint32_t IOR_COMMAND = 52;  // byte
constexpr uint32_t IOR_UNIT = 54;     // byte
constexpr uint32_t IOR_OPTIONS = 56;
constexpr uint32_t IOR_OFFSET = 64;
constexpr uint32_t IOR_SEND = 68;
constexpr uint32_t IOR_SEND_LEN = 72;
constexpr uint32_t IOR_RECV = 76;
constexpr uint32_t IOR_RECV_LEN = 80;
constexpr uint32_t IOR_ACTUAL = 84;
constexpr uint32_t IOR_FLAGS = 88;
constexpr uint32_t IOR_DONE = 1;  // IOR_FLAGS bit: the request is done
constexpr uint32_t IOR_ERROR = 92;
constexpr uint32_t IOR_REPLY_PORT = 100;
constexpr uint32_t IOR_REPLY_MSG = 104;

// IO requests. The device layer receives each started request through g_dev_send and completes
// it exactly once with io_complete, from a timed event. While no device layer is installed, a
// started request completes at the next scheduler pass with error -1 (reported once).
extern void (*g_dev_send)(GuestContext* c, int ior, int device);
void io_start(GuestContext* c, int ior, uint32_t info);
void io_wait(int ior);
void io_complete(int ior, uint32_t error, uint32_t actual);
