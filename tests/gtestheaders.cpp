// Compiles nothing of its own: its target makes the precompiled headers
// that every GoogleTest program of the tests reuses.
