-- luarocks test: the whole Lua suite under the interpreter luarocks runs
-- this with, on modules built for its Lua version in build.luarocks-test/
-- (the modules, the test hosts, nothing else). Needs what the build needs
-- and libpng-dev, for the tests' decoder.
local lua = arg[-1] or "lua"
local version = _VERSION:match("%d+%.%d+")
local dir = "build.luarocks-test/lua" .. version

local function run(command)
  print(command)
  local ok = os.execute(command)
  if ok ~= true and ok ~= 0 then
    print("failed: " .. command)
    os.exit(1)
  end
end

local function q(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end

run("cmake -S . -B " .. q(dir) .. " -DVOSTEL_LUA_VERSION=" .. version
  .. " -DVOSTEL_TESTS=ON -DVOSTEL_BENCH=OFF >/dev/null")
run("cmake --build " .. q(dir) .. " --target vostel vostel_buffer vhost"
  .. " pngprobe")

local files = {}
local list = assert(io.popen("ls tests/lua/*_test.lua"))
for file in list:lines() do
  files[#files + 1] = q(file)
end
list:close()
run(q(lua) .. " tests/lua/run.lua " .. q(dir) .. " " .. table.concat(files, " "))
