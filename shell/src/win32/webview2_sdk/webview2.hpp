// The web-view SDK's interfaces, usable from MinGW: the SDK header (a system include, so our own
// warnings stay errors) followed by the interface ids that MinGW's __uuidof needs.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>

#include <WebView2.h>

#include "webview2_uuids.inc"
