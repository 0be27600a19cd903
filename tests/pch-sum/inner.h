#pragma once
#define TW_CHECK_INNER 1
// Expanded only by the users of the header.
#define TW_CHECK_LIMIT 1
