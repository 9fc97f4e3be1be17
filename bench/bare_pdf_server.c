/* The PDF route's yardstick: a bare libmicrohttpd server that answers
 * GET /<name> with the bytes of DIR/<name>, read from the disk at every
 * request, in epoll mode with a thread pool of one thread per CPU.
 *
 *   bare_pdf_server PORT DIR
 *
 * Built and run by bench/load_pdf.sh. */
#include <fcntl.h>
#include <microhttpd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* dir;

static enum MHD_Result answer(void* cls, struct MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* upload_size, void** state) {
  (void)cls; (void)version; (void)upload; (void)upload_size; (void)state;
  if (strcmp(method, "GET") != 0 || strchr(url + 1, '/') || strstr(url, "..")) return MHD_NO;
  char path[4096];
  snprintf(path, sizeof path, "%s%s", dir, url);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  struct MHD_Response* response;
  unsigned status = MHD_HTTP_OK;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    static const char missing[] = "not found";
    response = MHD_create_response_from_buffer(sizeof missing - 1, (void*)missing, MHD_RESPMEM_PERSISTENT);
    status = MHD_HTTP_NOT_FOUND;
  } else {
    char* bytes = malloc((size_t)st.st_size + 1);
    ssize_t got = read(fd, bytes, (size_t)st.st_size);
    close(fd);
    response = MHD_create_response_from_buffer(got > 0 ? (size_t)got : 0, bytes, MHD_RESPMEM_MUST_FREE);
    MHD_add_response_header(response, "Content-Type", "application/pdf");
  }
  enum MHD_Result ret = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return ret;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bare_pdf_server PORT DIR\n");
    return 2;
  }
  dir = argv[2];
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  struct MHD_Daemon* d = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, (uint16_t)atoi(argv[1]), NULL, NULL, &answer,
      NULL, MHD_OPTION_THREAD_POOL_SIZE, (unsigned)(cpus > 0 ? cpus : 1), MHD_OPTION_CONNECTION_LIMIT,
      4096u, MHD_OPTION_END);
  if (!d) return 1;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, NULL);
  int sig;
  sigwait(&set, &sig);
  MHD_stop_daemon(d);
  return 0;
}
