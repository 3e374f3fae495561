#pragma once
// The interface between kavrik and its HTTP module: the shared object that
// holds the HTTP server library and is opened only by the serve command, so
// that no other start of the program loads the server library and what it
// brings (TLS, compression, a second C++ runtime). Only C types cross: plain
// structs of pointers and sizes, and function pointers. Nothing thrown
// crosses either way.
//
// The program answers requests through KgHandlers; the module calls them on
// its worker threads, any number at once.

#include <stddef.h>

extern "C" {

struct KgText {
  const char* data;
  size_t size;
};

struct KgHeader {
  KgText name;
  KgText value;
};

struct KgRequest {
  KgText method;
  KgText path;
  // Empty until the body has been read (handle only).
  KgText body;
  const KgHeader* headers;
  size_t header_count;
  const KgHeader* params;
  size_t param_count;
};

// Filled by the program; the module copies what it sends and then calls
// release(owner). A body marked static lives as long as the program.
struct KgReply {
  int status;
  KgText content_type;
  KgText body;
  int static_body;
  const KgHeader* headers;
  size_t header_count;
  // Not null: the body is this event stream, sent in chunks.
  void* stream;
  // Close the connection once the reply is sent: the request's unread body
  // follows on it, or the client is not to keep a worker for a next request.
  int close_connection;
  void* owner;
};

// The client's end of a stream's connection, asked while the stream waits.
struct KgPeer {
  void* handle;
  // 1 while the client holds its end open, 0 once it has gone.
  int (*open)(void* handle);
};

struct KgHandlers {
  void* context;
  // Before the body is read: 1 when the reply answers the request, 0 when
  // the body is to be read and handle() called.
  int (*pre_route)(void* context, const KgRequest* request, KgReply* reply);
  void (*handle)(void* context, const KgRequest* request, KgReply* reply);
  void (*release)(void* context, void* owner);
  // The stream's next bytes, valid until the next call; empty at its end,
  // which comes when the program ends the stream or the peer has gone.
  KgText (*stream_next)(void* context, void* stream, const KgPeer* peer);
  void (*stream_close)(void* context, void* stream);
  // One line per answered request (method, path, status).
  void (*log)(void* context, KgText line);
};

struct KgServerOptions {
  unsigned workers;
  size_t max_body;
  long write_timeout_seconds;
  // Connections the system queues for the server before it accepts them.
  int listen_backlog;
  // The plain-text body of a 413 for a body over max_body.
  KgText body_limit_text;
};

typedef struct KgServer KgServer;

// Binds 127.0.0.1:port (0: any free port) with address reuse and no port
// sharing. On failure returns null and the system's reason in error.
typedef KgServer* (*KgServerBind)(const KgHandlers* handlers, const KgServerOptions* options,
                                  unsigned short port, unsigned short* bound_port, char* error,
                                  size_t error_size);
// Serves until stopped; 0 when serving failed.
typedef int (*KgServerListen)(KgServer* server);
// Ready to take stop(): the server is listening or has ended.
typedef int (*KgServerRunning)(KgServer* server);
typedef void (*KgServerStop)(KgServer* server);
typedef void (*KgServerFree)(KgServer* server);

}  // extern "C"
