#pragma once
// The event registration token that the WebView2 SDK's header takes from the Windows SDK; MinGW-w64
// does not ship this header. Same layout as the system's definition.
#ifndef __eventtoken_h__
#define __eventtoken_h__
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
#endif
