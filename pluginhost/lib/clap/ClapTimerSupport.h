#pragma once

#include "clap/ClapExtensions.h"

// The host's timer and descriptor tables offered to CLAP plug-ins; both are served from
// the host's one epoll main loop (ClapPluginInstance's timer and descriptor members).
namespace ClapTimerSupport {

extern clap_host_timer_support const HOST_TIMER_SUPPORT;
extern clap_host_posix_fd_support const HOST_POSIX_FD_SUPPORT;

// CLAP_POSIX_FD_* flags to epoll events and back; other epoll bits are dropped.
uint32_t toEpollEvents(clap_posix_fd_flags flags);
clap_posix_fd_flags fromEpollEvents(uint32_t events);

} // namespace ClapTimerSupport
