-- makepng over a file the script itself holds open with Lua's io library,
-- which opens files as the C library's fopen does (read and write shared,
-- delete not): the save succeeds as a direct save would, and the open
-- handle then reads the new file. Windows only (the Linux writer never
-- meets share modes).
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local probe = require "pngprobe"

local root = assert(probe.tempdir())
local serial = 0

local function folder()
  serial = serial + 1
  local path = root .. "/held-" .. serial
  assert(probe.mkdir(path))
  return path
end

local cases = {}
for _, mode in ipairs({"rb", "r+b", "ab"}) do
  cases[#cases + 1] = {"held open with io.open(name, \"" .. mode .. "\")",
    check = function()
      local dir = folder()
      local name = dir .. "/held.png"
      local old = assert(io.open(name, "wb"))
      old:write("an existing file")
      old:close()
      local b = buffer.new(3, 2)
      buffer.set(b, 0, 0, 0x80112233)
      local held = assert(io.open(name, mode))
      t.same({vostel.makepng(b, 3, 2, name)}, {true})
      local seen
      if mode ~= "ab" then
        held:seek("set")
        seen = held:read("*a")
      end
      held:close()
      local saved = t.slurp(name)
      t.eq(saved:sub(1, 8), "\137PNG\r\n\26\n", "a PNG under the name")
      if seen then
        t.eq(seen, saved, "the handle reads the new file")
      end
      t.same(assert(probe.listdir(dir)), {"held.png"}, "nothing else left")
    end}
end
return cases
