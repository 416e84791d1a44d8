// Creates a Unix-domain socket file at the given name and leaves it there.
// usage: make_socket NAME
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    sockaddr_un address = {};
    if (argc != 2 || strlen(argv[1]) >= sizeof address.sun_path) {
        fputs("usage: make_socket NAME (shorter than the socket name limit)\n", stderr);
        return 99;
    }
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (socket_fd < 0 ||
        bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        perror("make_socket");
        return 98;
    }
    close(socket_fd);
    return 0;
}
