-- Saves for host_view.sh, which checks them from outside Wine:
--   lua.exe host_view.lua BUILD_DIR OUT_DIR
-- Prints each save's results, then each trace line as Wine's debug channel
-- shows OutputDebugStringA text.
local build, out = assert(arg[1]), assert(arg[2])
package.cpath = build .. "/?.dll;" .. build .. "/tests/?.dll"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

local buf = buffer.new(3, 2)
for i, word in ipairs({0x80112233, 0x00FFFFFF, 0xFF000000, 0x7FABCDEF,
  0x01020304, 0xFE000001}) do
  buffer.set(buf, (i - 1) % 3, math.floor((i - 1) / 3), word)
end

-- Wine's escaping of debug strings.
local function debugstr(s)
  local named = {["\n"] = "\\n", ["\r"] = "\\r", ["\t"] = "\\t",
    ['"'] = '\\"', ["\\"] = "\\\\"}
  return (s:gsub("[%c\"\\\128-\255]", function(c)
    return named[c] or string.format("\\x%02x", c:byte())
  end))
end

local saves = {
  {"cp932", 1, 1, out .. "/\137\230.png"},
  {"frame", 3, 2, out .. "/frame.png"},
  {"missing", 1, 1, out .. "/missing/x.png"},
  {"invalid", 0, 2, out .. "/invalid.png"},
}
-- The address as the trace line shows it: lower-case hex, at least 8
-- digits, more only where a 64-bit address needs them.
local function trace_address(b)
  local hex = vhost.address(b):gsub("^0+", "")
  return string.rep("0", 8 - #hex) .. hex
end

local traces = {}
for _, s in ipairs(saves) do
  local r = {vostel.makepng(buf, s[2], s[3], s[4])}
  print("result " .. s[1] .. " " .. table.concat({tostring(r[1]), r[2]}, " "))
  if s[1] ~= "invalid" then
    traces[#traces + 1] = string.format("vostel:%s,%d,%d,%s",
      trace_address(buf), s[2], s[3], s[4])
  end
end
for _, line in ipairs(traces) do
  print("trace " .. debugstr(line))
end
