-- A frame with a soft alpha edge, made opaque, turned into its alpha as
-- gray, and laid out side by side with expand; each exported as a PNG file.
--   lua5.1 examples/demo.lua [BUILD_DIR [OUT_DIR]]
-- OUT_DIR (default out) must exist.
local build = arg and arg[1] or "build"
local out = arg and arg[2] or "out"
package.cpath = build .. "/?.so;" .. package.cpath

io.stdout:setvbuf("line") -- keeps the trace lines (standard error) in order

local vostel = require "vostel"
local buffer = require "vostel.buffer" -- makes buffers as a host hands them

local w, h = 256, 128
local frame = buffer.new(w, h)

-- A warm gradient whose alpha falls off softly towards the edges.
for y = 0, h - 1 do
  for x = 0, w - 1 do
    local dx, dy = (x - w / 2) / (w / 2), (y - h / 2) / (h / 2)
    local a = math.max(0, math.min(255, math.floor(255 * (1.4 - (dx * dx + dy * dy)))))
    local r, g, b = 255, math.floor(255 * x / w), math.floor(255 * y / h)
    buffer.set(frame, x, y, ((a * 256 + r) * 256 + g) * 256 + b)
  end
end

local function hex(word)
  return string.format("0x%08X", word)
end

print("vostel " .. vostel.ver())
print("corner pixel " .. hex(buffer.get(frame, 0, 0))
  .. ", centre pixel " .. hex(buffer.get(frame, w / 2, h / 2)))

local function export(buf, bw, bh, file)
  local name = out .. "/" .. file
  print("makepng " .. name, vostel.makepng(buf, bw, bh, name))
end

export(frame, w, h, "frame.png")

local side = buffer.new(2 * w, h)
print("expand", vostel.expand(frame, w, h, side))
export(side, 2 * w, h, "side-by-side.png")
print("  left  (opaque colour) " .. hex(buffer.get(side, 0, 0)))
print("  right (alpha as gray) " .. hex(buffer.get(side, w, 0)))

local mask = buffer.fromstring(buffer.tostring(frame), w, h) -- a copy
print("alphagray", vostel.alphagray(mask, w, h))
print("  corner " .. hex(buffer.get(mask, 0, 0)) .. ", centre "
  .. hex(buffer.get(mask, w / 2, h / 2)))
export(mask, w, h, "alpha.png")

print("opaque", vostel.opaque(frame, w, h))
print("  corner " .. hex(buffer.get(frame, 0, 0)))

print("a bad call returns a status, never an error:", vostel.opaque(nil, w, h))
print("  and so does a save into a missing folder:",
  vostel.makepng(frame, w, h, out .. "/no/such/folder/x.png"))
