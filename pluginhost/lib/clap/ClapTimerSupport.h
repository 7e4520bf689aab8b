#pragma once

#include "clap/abi/ClapExtensions.h"

// Timers and descriptors of CLAP plug-ins are served from the host's one epoll main loop
// (ClapPluginInstance's timer and descriptor members); these map the flags between them.
namespace ClapTimerSupport {

// CLAP_POSIX_FD_* flags to epoll events and back; other epoll bits are dropped.
uint32_t toEpollEvents(clap_posix_fd_flags flags);
clap_posix_fd_flags fromEpollEvents(uint32_t events);

} // namespace ClapTimerSupport
