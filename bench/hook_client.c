/* The least a hook can do: connect to run/agent.sock, write the bytes of one hello and one hook
 * frame (read from the file given), wait until the daemon closes the connection, exit. */
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char bytes[65536];
  int in = open(argv[2], O_RDONLY);
  if (in < 0) return 2;
  ssize_t n = read(in, bytes, sizeof bytes);
  close(in);
  if (n <= 0) return 2;
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, argv[1], sizeof a.sun_path - 1);
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(s, bytes + done, (size_t)(n - done));
    if (w <= 0) return 1;
    done += w;
  }
  shutdown(s, SHUT_WR);
  char sink[4096];
  while (read(s, sink, sizeof sink) > 0) {
  }
  close(s);
  return 0;
}
