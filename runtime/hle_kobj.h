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

// IO requests. The device layer receives each started request through g_dev_send and completes
// it exactly once with io_complete, from a timed event. While no device layer is installed, a
// started request completes at the next scheduler pass with error -1 (reported once).
extern void (*g_dev_send)(GuestContext* c, int ior, int device);
void io_start(GuestContext* c, int ior, uint32_t info);
void io_wait(int ior);
void io_complete(int ior, uint32_t error, uint32_t actual);
