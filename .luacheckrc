-- luacheck configuration for the project's Lua files.
std = "lua51"
exclude_files = {"build*/**", "out/**"}

-- The test helpers pick whichever unpack the interpreter has.
files["tests/lua/helpers.lua"] = {read_globals = {table = {fields = {"unpack"}}}}

-- Definitions for the language server: functions without bodies.
files["types"] = {unused_args = false}
