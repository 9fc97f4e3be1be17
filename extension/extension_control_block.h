/* The binary interface between an HTTP server and an application module.
 *
 * This is the only header the server includes. It is plain C so that the
 * server and the module need share nothing else: no C++ types cross it.
 *
 * A module exports three functions with C linkage:
 *
 *   WFGetExtensionVersionFn  "GetExtensionVersion"  once, after loading
 *   WFHttpExtensionProcFn    "HttpExtensionProc"    once per request
 *   WFTerminateExtensionFn   "TerminateExtension"   once, before unloading
 *
 * Life of one request:
 *   1. The server fills a WFExtensionControlBlock (request data and the
 *      server's callbacks) and calls HttpExtensionProc with it.
 *   2. The module either answers at once and returns WF_STATUS_SUCCESS or
 *      WF_STATUS_ERROR, or keeps the block and returns WF_STATUS_PENDING.
 *   3. To answer, the module calls SendResponseHeaders exactly once, then
 *      WriteClient any number of times.
 *   4. A pending request ends when the module calls DoneWithRequest, from
 *      any thread. After that call the module must not touch the block.
 *      The server keeps the block and everything it points to alive until
 *      DoneWithRequest (or until HttpExtensionProc returns, when not pending).
 *
 * All strings are NUL-terminated; the body is counted and may hold any bytes.
 * Every callback returns 1 on success and 0 on failure.
 */
#ifndef VELMORRA_WEBHOST_EXTENSION_CONTROL_BLOCK_H_
#define VELMORRA_WEBHOST_EXTENSION_CONTROL_BLOCK_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version, major in the high 16 bits. */
#define WF_EXTENSION_VERSION ((uint32_t)((1u << 16) | 0u))

/* Results of HttpExtensionProc. */
#define WF_STATUS_SUCCESS 1
#define WF_STATUS_ERROR 4
#define WF_STATUS_PENDING 3

#define WF_MAX_DESCRIPTION 256

typedef struct WFExtensionVersion {
  uint32_t Version;                     /* set by the module */
  char Description[WF_MAX_DESCRIPTION]; /* set by the module, NUL-terminated */
} WFExtensionVersion;

typedef void* WFConnection;

typedef struct WFExtensionControlBlock {
  uint32_t Size;           /* sizeof(WFExtensionControlBlock) as the server sees it */
  uint32_t Version;        /* WF_EXTENSION_VERSION of the server */
  WFConnection Connection; /* the server's handle; passed back in every callback */

  const char* Method;      /* "GET", "POST", "HEAD", ... */
  const char* ScriptName;  /* the URL prefix that selects the module, e.g. "/app" */
  const char* PathInfo;    /* the decoded rest of the path, starting with "/" or empty */
  const char* QueryString; /* raw query string, without "?", never decoded */
  const char* ContentType; /* of the body, or "" */
  const unsigned char* Body;
  size_t BodyLength;

  /* Copies the server variable `name` with its NUL into buffer. On entry *size
   * is the buffer size; on return it is the length needed including the NUL.
   * Returns 0 when the variable does not exist or the buffer is too small.
   * Names: "REMOTE_ADDR", "REMOTE_PORT", "SERVER_NAME", "SERVER_PORT",
   * "SERVER_PROTOCOL", "REQUEST_METHOD", "SCRIPT_NAME", "PATH_INFO",
   * "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", and "HTTP_<NAME>" for
   * every request header (upper case, "-" written as "_"). */
  int (*GetServerVariable)(WFConnection connection, const char* name, char* buffer, size_t* size);

  /* Sets the status and the headers of the reply. `headers` is a list of
   * "Name: value\r\n" lines; the server adds Content-Length itself. */
  int (*SendResponseHeaders)(WFConnection connection, int status, const char* headers);

  /* Appends bytes to the reply body. */
  int (*WriteClient)(WFConnection connection, const void* data, size_t length);

  /* Ends a pending request; `status` is a WF_STATUS_ value. */
  int (*DoneWithRequest)(WFConnection connection, int status);
} WFExtensionControlBlock;

typedef int (*WFGetExtensionVersionFn)(WFExtensionVersion* version);
typedef int (*WFHttpExtensionProcFn)(WFExtensionControlBlock* ecb);
typedef int (*WFTerminateExtensionFn)(uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* VELMORRA_WEBHOST_EXTENSION_CONTROL_BLOCK_H_ */
