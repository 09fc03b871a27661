-- The transforms timed through the module, as a script would call them, on
-- a 1920x1080 frame made by vostel.buffer; memmove of the same bytes
-- (vhost.copy, the tests' host stand-in) beside them. CPU time from os.clock, best of several rounds.
--   lua5.1 bench/lua_timing.lua [BUILD_DIR]      (or luajit)
local build = arg and arg[1] or "build"
package.cpath = build .. "/?.so;" .. build .. "/tests/?.so;" .. package.cpath

local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

local w, h = 1920, 1080
local n = w * h
local frame = buffer.new(w, h)
local source = buffer.new(w, h)
local wide = buffer.new(2 * w, h)
local copy = buffer.new(2 * w, h)
vhost.random(frame, n, 1)
vhost.random(source, n, 2)
vhost.random(wide, 2 * n, 3)

-- ms per call: rounds of at least 0.2 s each, the fastest round kept.
local function time(fn)
  fn() -- hot buffers
  local best = math.huge
  for _ = 1, 5 do
    local calls, start = 0, os.clock()
    local elapsed
    repeat
      fn()
      calls = calls + 1
      elapsed = os.clock() - start
    until elapsed >= 0.2
    best = math.min(best, elapsed / calls * 1000)
  end
  return best
end

local copy_frame = time(function() vhost.copy(copy, frame, n) end)
local copy_wide = time(function() vhost.copy(copy, wide, 2 * n) end)
local cases = {
  {"opaque", function() vostel.opaque(frame, w, h) end, copy_frame},
  {"alphagray", function() vostel.alphagray(frame, w, h) end, copy_frame},
  {"expand", function() vostel.expand(source, w, h, wide) end, copy_wide},
}
print(string.format("%dx%d through the module (%s)", w, h, _VERSION))
print(string.format("%-10s %9s %9s %7s", "call", "ms/frame", "copy ms", "ratio"))
for _, c in ipairs(cases) do
  local ms = time(c[2])
  print(string.format("%-10s %9.4f %9.4f %7.2f", c[1], ms, c[3], ms / c[3]))
end
