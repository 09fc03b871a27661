-- A frame with a soft alpha edge, made opaque, turned into its alpha as
-- gray, and laid out side by side with expand; each exported as a PNG file.
--   lua5.1 examples/demo.lua [BUILD_DIR [OUT_DIR]]
-- OUT_DIR (default out) must exist.
local build = arg and arg[1] or "build"
local out = arg and arg[2] or "out"
package.cpath = build .. "/?.so;" .. build .. "/tests/?.so;" .. package.cpath

io.stdout:setvbuf("line") -- keeps the trace lines (standard error) in order

local vostel = require "vostel"
local vhost = require "vhost" -- stands in for the host that owns buffers

local w, h = 256, 128
local frame = vhost.new(w * h)

-- A warm gradient whose alpha falls off softly towards the edges.
for y = 0, h - 1 do
  for x = 0, w - 1 do
    local dx, dy = (x - w / 2) / (w / 2), (y - h / 2) / (h / 2)
    local a = math.max(0, math.min(255, math.floor(255 * (1.4 - (dx * dx + dy * dy)))))
    local r, g, b = 255, math.floor(255 * x / w), math.floor(255 * y / h)
    vhost.set(frame, y * w + x, ((a * 256 + r) * 256 + g) * 256 + b)
  end
end

local function hex(word)
  return string.format("0x%08X", word)
end

print("vostel " .. vostel.ver())
print("corner pixel " .. hex(vhost.get(frame, 0))
  .. ", centre pixel " .. hex(vhost.get(frame, (h / 2) * w + w / 2)))

local function export(buf, bw, bh, file)
  local name = out .. "/" .. file
  print("makepng " .. name, vostel.makepng(buf, bw, bh, name))
end

export(frame, w, h, "frame.png")

local side = vhost.new(2 * w * h)
print("expand", vostel.expand(frame, w, h, side))
export(side, 2 * w, h, "side-by-side.png")
print("  left  (opaque colour) " .. hex(vhost.get(side, 0)))
print("  right (alpha as gray) " .. hex(vhost.get(side, w)))

local mask = vhost.new(w * h)
vhost.copy(mask, frame, w * h)
print("alphagray", vostel.alphagray(mask, w, h))
print("  corner " .. hex(vhost.get(mask, 0)) .. ", centre "
  .. hex(vhost.get(mask, (h / 2) * w + w / 2)))
export(mask, w, h, "alpha.png")

print("opaque", vostel.opaque(frame, w, h))
print("  corner " .. hex(vhost.get(frame, 0)))

print("a bad call returns a status, never an error:", vostel.opaque(nil, w, h))
print("  and so does a save into a missing folder:",
  vostel.makepng(frame, w, h, out .. "/no/such/folder/x.png"))
