// Yields 1 + 40 + 1 = 42, provided shared.h is included ahead of it.
int checkUser() { return checkGreeting() + TW_CHECK_LIMIT; }
