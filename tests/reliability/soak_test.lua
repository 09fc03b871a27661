-- 10,000 makepng calls, good and failing ones in turn: the process's
-- resident memory, address space and open file descriptors are the same
-- after as before. All are printed. Run by run.lua with standard error
-- dropped.
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"
local pngprobe = require "pngprobe"

local page = 4096

-- Resident memory and the size of the address space (a mapping never
-- unmapped, or unmapped short, shows there and not in resident memory).
local function memory_kib()
  collectgarbage("collect")
  collectgarbage("collect")
  local size, pages = t.slurp("/proc/self/statm"):match("^(%d+) (%d+)")
  return tonumber(pages) * page / 1024, tonumber(size) * page / 1024
end

-- Listed from inside the process: a listing by a child (ls through popen)
-- races with popen closing its end of the pipe. The listing's own
-- descriptor is one of them on both counts.
local function open_fds()
  return #pngprobe.listdir("/proc/self/fd")
end

local tmp = pngprobe.tempdir()
local frame = buffer.new(64, 48)
vhost.random(frame, 64 * 48, 5)
local long = tmp .. "/" .. string.rep("n", 5000)
assert(os.execute("mkdir " .. tmp .. "/folder"))

-- One of each kind of call, with the result it must give.
local calls = {
  {{frame, 64, 48, tmp .. "/out.png"}, {true}},
  {{frame, 64, 48, tmp .. "/missing/out.png"}, {false, "Generic error"}},
  {{frame, 64, 48, tmp .. "/folder"}, {false, "Generic error"}},
  {{frame, 64, 48, long}, {false, "Generic error"}},
  {{frame, 0, 48, tmp .. "/out.png"}, {false, "Invalid argument"}},
  {{nil, 64, 48, tmp .. "/out.png"}, {false, "Invalid argument"}},
  {{frame, 64, 48, {}}, {false, "Invalid argument"}},
  {{frame, 16, 12, tmp .. "/out2.png\0ignored"}, {true}},
}

local function run(n)
  for i = 1, n do
    local c = calls[(i - 1) % #calls + 1]
    local a = c[1]
    local r = t.pack(vostel.makepng(a[1], a[2], a[3], a[4]))
    if r[1] ~= c[2][1] or r[2] ~= c[2][2] then
      error("call " .. i .. ": got " .. tostring(r[1]) .. ", " ..
        tostring(r[2]))
    end
  end
end

return {
  {"10,000 makepng calls leave memory and descriptors flat", check = function()
    run(2000) -- warm up: the allocator's and the interpreter's own pools
    local rss0, vm0 = memory_kib()
    local fds0 = open_fds()
    run(10000)
    local rss1, vm1 = memory_kib()
    local fds1 = open_fds()
    os.execute("rm -rf " .. tmp)
    print(string.format("makepng x10000: resident %d KiB before, %d KiB " ..
      "after (%+d KiB); address space %d KiB before, %d KiB after " ..
      "(%+d KiB); open descriptors %d before, %d after",
      rss0, rss1, rss1 - rss0, vm0, vm1, vm1 - vm0, fds0, fds1))
    t.eq(fds1, fds0, "open descriptors")
    -- A leak of as little as 26 bytes a call shows as 256 KiB here.
    assert(rss1 - rss0 < 256, "resident memory grew by " ..
      (rss1 - rss0) .. " KiB")
    -- 2,500 of the calls save: a page of address space lost per save is
    -- 10 MiB; the allocator's arenas may move by a few MiB.
    assert(vm1 - vm0 < 4096, "address space grew by " .. (vm1 - vm0) ..
      " KiB")
  end},
}
