#pragma once

// Lets the kit draw every module and screen symbol from the bundled icon set;
// the symbols the kit draws itself keep its own drawing. Call once at start-up.
void installBundledSymbols();
