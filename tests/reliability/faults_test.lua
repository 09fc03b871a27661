-- Faults under the writer, through makepng as a script meets them. Every
-- failing save returns false and "Generic error", leaves the folder it
-- aimed at exactly as it was (no partial or temporary file) and an existing
-- file of the same name byte for byte intact.
--
-- Run by faults.sh, which sets the stage: an unprivileged user (root
-- ignores permissions), a file size limit (RLIMIT_FSIZE, with SIGXFSZ
-- ignored so that a write past it fails with EFBIG) and, where it can mount
-- one, a small tmpfs. The environment names them:
--   VOSTEL_FAULT_DIR    a folder of our own to work in
--   VOSTEL_FAULT_FSIZE  the file size limit in bytes
--   VOSTEL_FAULT_TMPFS  a 16 MiB tmpfs, if one could be mounted
--   VOSTEL_FAULT_LUA    the interpreter, for the saves that are killed
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

local dir = assert(os.getenv("VOSTEL_FAULT_DIR"), "run by faults.sh")
local fsize = tonumber(os.getenv("VOSTEL_FAULT_FSIZE"))
local tmpfs = os.getenv("VOSTEL_FAULT_TMPFS")

local function sh(cmd)
  local ok = os.execute(cmd)
  return ok == true or ok == 0
end

local function quote(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end

-- The names in a folder, sorted, as one string.
local function listing(d)
  local p = assert(io.popen("ls -A " .. quote(d) .. " 2>/dev/null"))
  local names = {}
  for line in p:lines() do
    names[#names + 1] = line
  end
  p:close()
  table.sort(names)
  return table.concat(names, "\n")
end

local function read(path)
  local f = io.open(path, "rb")
  if not f then
    return nil
  end
  local s = f:read("*a")
  f:close()
  return s
end

local function write(path, s)
  local f = assert(io.open(path, "wb"))
  assert(f:write(s))
  assert(f:close())
end

local function frame(w, h, seed)
  local buf = buffer.new(w, h)
  vhost.random(buf, w * h, seed)
  return buf
end

local small = frame(4, 3, 1)
local old = "old contents, not a PNG\n"

local function expect_failure(buf, w, h, name)
  t.same(t.pack(vostel.makepng(buf, w, h, name)), {false, "Generic error"})
end

-- A failed save into folder d under name, after writing an existing file
-- there if one is given: the same folder listing, the same file or none.
local function failed_save_leaves(d, name, buf, w, h, existing)
  if existing then
    write(name, existing)
  end
  local before, was = listing(d), read(name)
  expect_failure(buf, w, h, name)
  t.eq(listing(d), before, "folder listing")
  t.eq(read(name), was, "file at the name")
end

local n = 0
local function fresh(tag)
  n = n + 1
  local d = dir .. "/" .. tag .. n
  assert(sh("mkdir " .. quote(d)))
  return d
end

return {
  {"a folder that does not exist", check = function()
    local d = fresh("missing")
    local before = listing(d)
    expect_failure(small, 4, 3, d .. "/no/such/folder/out.png")
    expect_failure(small, 4, 3, d .. "/gone/out.png")
    t.eq(listing(d), before, "parent listing")
  end},

  {"a folder without write permission", check = function()
    assert(not sh("[ \"$(id -u)\" = 0 ]"),
      "running as root, which ignores permissions: run through faults.sh")
    local d = fresh("readonly")
    write(d .. "/kept.png", old)
    assert(sh("chmod 555 " .. quote(d)))
    failed_save_leaves(d, d .. "/kept.png", small, 4, 3, nil)
    t.eq(read(d .. "/kept.png"), old, "existing file")
    failed_save_leaves(d, d .. "/new.png", small, 4, 3, nil)
    assert(sh("chmod 755 " .. quote(d)))
  end},

  {"the file size limit reached during the write", check = function()
    assert(fsize, "VOSTEL_FAULT_FSIZE unset: run through faults.sh")
    -- Random words do not compress: the file would be about 4 bytes a
    -- pixel, twice the limit.
    local side = math.ceil(math.sqrt(fsize / 2))
    local big = frame(side, side, 7)
    local d = fresh("fsize")
    failed_save_leaves(d, d .. "/out.png", big, side, side, nil)
    failed_save_leaves(d, d .. "/out.png", big, side, side, old)
    -- Below the limit the same folder takes a file.
    t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/out.png")), {true})
    t.eq(listing(d), "out.png")
  end},

  {"a full file system", check = function()
    if not tmpfs then
      print("SKIPPED full tmpfs: cannot mount one here (the size limit " ..
        "case covers the failed write)")
      return
    end
    local d = tmpfs .. "/full"
    assert(sh("mkdir " .. quote(d)))
    write(d .. "/out.png", old)
    -- Take what space is left (in files below the size limit), then try
    -- a frame that needs more.
    local ballast = 0
    repeat
      ballast = ballast + 1
    until not sh("dd if=/dev/zero of=" .. quote(tmpfs .. "/ballast" ..
      ballast) .. " bs=4096 count=128 2>/dev/null") or ballast == 100
    local big = frame(64, 64, 9)
    failed_save_leaves(d, d .. "/out.png", big, 64, 64, nil)
    t.eq(read(d .. "/out.png"), old, "existing file")
    failed_save_leaves(d, d .. "/new.png", big, 64, 64, nil)
    for i = 1, ballast do
      os.remove(tmpfs .. "/ballast" .. i)
    end
    t.same(t.pack(vostel.makepng(big, 64, 64, d .. "/new.png")), {true})
  end},

  {"a name that is a folder", check = function()
    local d = fresh("isdir")
    assert(sh("mkdir " .. quote(d .. "/out.png")))
    write(d .. "/out.png/inside", old)
    failed_save_leaves(d, d .. "/out.png", small, 4, 3, nil)
    t.eq(read(d .. "/out.png/inside"), old, "the folder's contents")
    t.eq(listing(d .. "/out.png"), "inside")
  end},

  {"a name beyond the wide-name capacity", check = function()
    -- 4080 UTF-16 units, terminator included, is the capacity. Nested
    -- folders bring a path right up to it, well within the system's own
    -- limit (4096 bytes), so only the capacity turns the longer one away.
    local d = fresh("long")
    local part = string.rep("d", 200)
    local path = d
    while #path + 1 + #part < 3900 do
      path = path .. "/" .. part
    end
    path = path .. "/" .. string.rep("e", 3900 - #path - 1)
    t.eq(#path, 3900)
    assert(sh("mkdir -p " .. quote(path)))
    local room = 4079 - #path - 1 -- units of the last part, 178
    local fits = path .. "/" .. string.rep("f", room - 4) .. ".png"
    local over = path .. "/" .. string.rep("o", room - 3) .. ".png"
    t.eq(#fits, 4079)
    t.eq(#over, 4080)
    local before = listing(path)
    expect_failure(small, 4, 3, over)
    t.eq(listing(path), before, "folder listing")
    t.same(t.pack(vostel.makepng(small, 4, 3, fits)), {true})
    t.eq(read(fits):sub(1, 8), "\137PNG\r\n\26\n", "signature")
    t.eq(listing(path), fits:match("[^/]+$"), "listing")
  end},

  {"saves killed midway leave the old file or the whole new one",
    check = function()
      local lua = assert(os.getenv("VOSTEL_FAULT_LUA"), "run by faults.sh")
      -- On the tmpfs where there is one: it can hold a file unnamed until
      -- complete, as the writer makes it where the file system allows.
      local d = fresh("killed")
      if tmpfs then
        d = tmpfs .. "/killed"
        assert(sh("mkdir " .. quote(d)))
      end
      local side = math.floor(math.sqrt((fsize or 2 ^ 20) / 8))
      local big = frame(side, side, 11)
      assert(vostel.makepng(big, side, side, d .. "/ref.png"))
      local ref = read(d .. "/ref.png")
      local script = d .. "/saver.lua"
      write(script, string.format([[
package.cpath = %q
local vostel, vhost = require "vostel", require "vhost"
local buf = require("vostel.buffer").new(%d, %d)
vhost.random(buf, %d, 11)
while true do vostel.makepng(buf, %d, %d, %q) end
]], package.cpath, side, side, side * side, side, side, d .. "/out.png"))
      local leftovers = 0
      for round = 1, 12 do
        write(d .. "/out.png", old)
        local p = io.popen("sh -c 'echo $$; exec " .. lua .. " " ..
          quote(script) .. " 2>/dev/null'")
        local pid = p:read("*l")
        sh(string.format("sleep 0.%02d", 5 + round * 3))
        sh("kill -9 " .. pid)
        p:close()
        local got = read(d .. "/out.png")
        assert(got == old or got == ref,
          "round " .. round .. ": the file is neither the old one nor the " ..
          "whole new one (" .. #got .. " bytes)")
        -- What a killed process had open stays behind, named as a
        -- temporary file; count it, then clear it for the next round.
        for name in listing(d):gmatch("[^\n]+") do
          if name ~= "out.png" and name ~= "ref.png" and
            name ~= "saver.lua" then
            leftovers = leftovers + 1
            os.remove(d .. "/" .. name)
          end
        end
      end
      print(string.format("killed saves: 12 rounds, %d temporary files " ..
        "left by killed processes", leftovers))
      -- A kill can still fall between naming the complete file and the
      -- rename, a few microseconds of each save: one such round in twelve
      -- is let through.
      if tmpfs then
        assert(leftovers <= 1, leftovers .. " temporary files left behind")
      end
    end},
}
