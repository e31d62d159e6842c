// The web-view SDK header includes this name; MinGW ships the same declarations in lower case.
#pragma once
#include <eventtoken.h>
