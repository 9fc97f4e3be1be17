// The module's exports: the three entry points the HTTP server calls.
#include "webhost/isapi.h"

WEBFRAME_ISAPI_EXPORTS()
