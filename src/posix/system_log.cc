// The system log of the machine: one datagram to its socket, sent without waiting.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "posix/posix.h"

namespace qorva {
namespace {

class PosixSystemLog : public SystemLog {
 public:
  explicit PosixSystemLog(std::string socket) : socket_(std::move(socket)) {}

  Status Write(std::string_view line) override {
    // As syslog(3) sends it: "<14>" (a user program, informational), the local time, the
    // name and the process id. Never a blocking send: a logger that does not read its
    // socket (stalled, or its queue full) must not hold the run, and the store lock with
    // it, for as long as it stalls.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string message = "<14>";
    message += stamp;
    message += " qorva[" + std::to_string(::getpid()) + "]: ";
    message.append(line);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_.size() >= sizeof address.sun_path) return Status::Error(ENAMETOOLONG, socket_);
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::Error(errno, socket_);
    ssize_t sent;
    do {
      sent = ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    const int error = sent < 0 ? errno : 0;
    ::close(fd);
    // No logger at all (no socket, or nobody bound to it) is a machine without a system
    // log: there is nothing to tell, as ever.
    if (error == 0 || error == ENOENT || error == ECONNREFUSED) return Status();
    return Status::Error(error, socket_);
  }

 private:
  const std::string socket_;
};

}  // namespace

std::unique_ptr<SystemLog> NewSystemLog(const std::string& socket) {
  return std::make_unique<PosixSystemLog>(socket);
}

}  // namespace qorva
