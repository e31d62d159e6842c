// The shell's own page, shown in a window whose page could not be shown: a title, what went
// wrong in plain words, and a Retry control. It is no page of any origin the program serves: it
// gets no page API and no channel, and its Retry is a navigation to kRetryAddress, which the
// backend stops and reports instead of loading.
#pragma once

#include <string>
#include <string_view>

#include "window_recovery.hpp"

namespace shell {

// The scheme and address the error page is shown at; nothing is ever loaded from them.
inline constexpr std::string_view kErrorPageScheme = "keel-error";
inline constexpr std::string_view kErrorPageAddress = "keel-error://localhost/";
inline constexpr std::string_view kRetryAddress = "keel-error://localhost/retry";

// The page's HTML. failed_address: the address that could not be shown (only its host is
// shown, escaped); retries_by_itself: the page says it is tried again without the user.
std::string error_page_html(std::string_view title, PageTrouble trouble,
                            std::string_view failed_address, bool retries_by_itself);

// text with the characters that mean something in HTML written as references.
std::string escape_html(std::string_view text);

}  // namespace shell
