-- Faults under the writer, through makepng as a script meets them. Every
-- failing save returns false and "Generic error", leaves the folder it
-- aimed at exactly as it was (no partial or temporary file) and an existing
-- file of the same name byte for byte intact.
--
-- Run by faults.sh, which sets the stage: an unprivileged user (root
-- ignores permissions), a file size limit (RLIMIT_FSIZE, with SIGXFSZ
-- at its default, which the module holds back while it writes) and, where it can mount
-- one, a small tmpfs. The environment names them:
--   VOSTEL_FAULT_DIR    a folder of our own to work in
--   VOSTEL_FAULT_FSIZE  the file size limit in bytes
--   VOSTEL_FAULT_TMPFS  a 16 MiB tmpfs, if one could be mounted
--   VOSTEL_FAULT_LUA    the interpreter, for the saves that are killed
--                       and the hosts started with a stage of their own
--   VOSTEL_FAULT_THEIRS another user's file in a folder of ours (as root)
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

local quote = t.quote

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

local read, write = t.read_file, t.write_file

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

-- The permission bits as octal digits.
local function mode_of(path)
  local p = assert(io.popen("stat -c %a " .. quote(path)))
  local m = p:read("*l")
  p:close()
  return m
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

  -- No new file can be made there; a file the caller may write is still
  -- written, as fopen would, in place (no temporary can be made beside it).
  {"a folder without write permission", check = function()
    assert(not sh("[ \"$(id -u)\" = 0 ]"),
      "running as root, which ignores permissions: run through faults.sh")
    local d = fresh("readonly")
    write(d .. "/kept.png", old)
    write(d .. "/ro.png", old)
    assert(sh("chmod 444 " .. quote(d .. "/ro.png")))
    assert(sh("chmod 555 " .. quote(d)))
    failed_save_leaves(d, d .. "/new.png", small, 4, 3, nil)
    failed_save_leaves(d, d .. "/ro.png", small, 4, 3, nil)
    t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/kept.png")), {true})
    t.eq(read(d .. "/kept.png"):sub(1, 8), "\137PNG\r\n\26\n", "in place")
    t.eq(listing(d), "kept.png\nro.png", "listing")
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
    -- A folder part so long that it and a temporary name would pass the
    -- system's 4096 bytes: the new file is made relative to the folder,
    -- so only the name's own length counts, new or replaced.
    local deep = d .. "/deep"
    while #deep + 1 + #part < 4072 do
      deep = deep .. "/" .. part
    end
    deep = deep .. "/" .. string.rep("g", 4072 - #deep - 1)
    t.eq(#deep, 4072)
    assert(sh("mkdir -p " .. quote(deep)))
    for _, existing in ipairs({false, true}) do
      local short = deep .. "/x.png"
      if existing then
        write(short, old)
      end
      t.same(t.pack(vostel.makepng(small, 4, 3, short)), {true},
        "4078 bytes, folder part 4072")
      t.eq(read(short):sub(1, 8), "\137PNG\r\n\26\n", "deep: signature")
      t.eq(listing(deep), "x.png", "deep: listing")
    end
  end},

  -- The system's limits, as the kernel has them: a last part of 255 bytes
  -- saves (new or replaced), 256 is refused; a folder part of 4096 bytes
  -- in UTF-8 (U+3042 is two bytes in code page 932, three in UTF-8) or 4095
  -- is more than a path may be, and refused without a crash.
  {"last parts of 255 and 256 bytes, folder parts of 4095 and 4096",
    check = function()
      local d = fresh("limits")
      local leaf = string.rep("n", 251) .. ".png"
      for _, existing in ipairs({false, true}) do
        if existing then
          write(d .. "/" .. leaf, old)
        end
        t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/" .. leaf)), {true},
          "255 bytes")
        t.eq(read(d .. "/" .. leaf):sub(1, 8), "\137PNG\r\n\26\n", "255")
        t.eq(listing(d), leaf, "listing")
      end
      failed_save_leaves(d, d .. "/n" .. leaf, small, 4, 3, nil)
      for _, bytes in ipairs({4095, 4096}) do
        local pad = bytes - (#d + 1) - 3 * 1300 - 1
        local folder = d .. "/" .. string.rep("\130\160", 1300) ..
          string.rep("p", pad) .. "/"
        local before = listing(d)
        expect_failure(small, 4, 3, folder .. "x.png")
        t.eq(listing(d), before, bytes .. ": listing")
      end
    end},

  {"symbolic links: the file they lead to is replaced, the links stay",
    check = function()
      local d = fresh("links")
      assert(sh("mkdir " .. quote(d .. "/sub")))
      -- Relative to the link's own folder, absolute, and a chain.
      assert(sh("cd " .. quote(d) .. " && ln -s real.png link && " ..
        "ln -s link chain && ln -s ../real.png sub/up && ln -s " ..
        quote(d .. "/real.png") .. " abs"))
      for _, via in ipairs({"link", "chain", "sub/up", "abs"}) do
        write(d .. "/real.png", old)
        assert(sh("chmod 600 " .. quote(d .. "/real.png")))
        local before = listing(d)
        t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/" .. via)), {true},
          via)
        t.eq(read(d .. "/real.png"):sub(1, 8), "\137PNG\r\n\26\n",
          via .. ": the final file")
        assert(sh("[ -L " .. quote(d .. "/" .. via) .. " ]"),
          via .. ": still a link")
        t.eq(listing(d), before, via .. ": listing")
        t.eq(mode_of(d .. "/real.png"), "600", via .. ": mode")
      end
    end},

  {"a dangling link creates the file it names", check = function()
    local d = fresh("dangling")
    assert(sh("ln -s made.png " .. quote(d .. "/dangle")))
    t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/dangle")), {true})
    t.eq(read(d .. "/made.png"):sub(1, 8), "\137PNG\r\n\26\n", "made.png")
    assert(sh("[ -L " .. quote(d .. "/dangle") .. " ]"), "still a link")
    t.eq(listing(d), "dangle\nmade.png")
    -- One into a folder that does not exist fails, as fopen does.
    assert(sh("ln -s nowhere/x.png " .. quote(d .. "/lost")))
    failed_save_leaves(d, d .. "/lost", small, 4, 3, nil)
  end},

  {"links to a folder, and links in a loop, change nothing", check = function()
    local d = fresh("badlinks")
    assert(sh("mkdir " .. quote(d .. "/sub")))
    assert(sh("cd " .. quote(d) .. " && ln -s sub tofolder && " ..
      "ln -s loop2 loop1 && ln -s loop1 loop2 && ln -s sub/ slash"))
    for _, via in ipairs({"tofolder", "loop1", "slash"}) do
      failed_save_leaves(d, d .. "/" .. via, small, 4, 3, nil)
      t.eq(listing(d .. "/sub"), "", via .. ": the folder")
    end
  end},

  {"a file the caller could not open for writing is left as it is",
    check = function()
      local d = fresh("locked")
      write(d .. "/ro.png", old)
      assert(sh("chmod 444 " .. quote(d .. "/ro.png")))
      failed_save_leaves(d, d .. "/ro.png", small, 4, 3, nil)
      t.eq(mode_of(d .. "/ro.png"), "444", "mode")
      -- Another user's file in a folder of the caller's (faults.sh makes
      -- it when it runs as root).
      local theirs = os.getenv("VOSTEL_FAULT_THEIRS")
      if theirs then
        local folder = theirs:match("^(.*)/")
        failed_save_leaves(folder, theirs, small, 4, 3, nil)
      else
        print("SKIPPED another user's file: needs faults.sh run as root")
      end
    end},

  {"a replaced file keeps its permission bits", check = function()
    local d = fresh("modes")
    for _, m in ipairs({"600", "640", "604", "664"}) do
      write(d .. "/m.png", old)
      assert(sh("chmod " .. m .. " " .. quote(d .. "/m.png")))
      t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/m.png")), {true}, m)
      t.eq(mode_of(d .. "/m.png"), m, "mode")
    end
  end},

  {"a hard-linked file is replaced under its name; the other keeps the old",
    check = function()
      local d = fresh("hardlink")
      write(d .. "/a.png", old)
      assert(sh("ln " .. quote(d .. "/a.png") .. " " .. quote(d .. "/b.png")))
      t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/a.png")), {true})
      t.eq(read(d .. "/a.png"):sub(1, 8), "\137PNG\r\n\26\n", "a.png")
      t.eq(read(d .. "/b.png"), old, "b.png")
      t.eq(listing(d), "a.png\nb.png")
    end},

  {"FIFOs and devices are written into, never replaced", check = function()
    local d = fresh("special")
    assert(sh("mkfifo " .. quote(d .. "/fifo")))
    -- No reader: failure at once, not a wait for one. (Not read back: an
    -- open for reading would wait for a writer.)
    local before = listing(d)
    expect_failure(small, 4, 3, d .. "/fifo")
    t.eq(listing(d), before, "folder listing")
    assert(sh("[ -p " .. quote(d .. "/fifo") .. " ]"), "still a FIFO")
    -- A reader: it gets the PNG.
    local got = d .. "/got"
    assert(sh("cat " .. quote(d .. "/fifo") .. " > " .. quote(got) .. " &" ..
      " sleep 0.2"))
    t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/fifo")), {true})
    sh("sleep 0.2")
    t.eq(read(got):sub(1, 8), "\137PNG\r\n\26\n", "what the reader got")
    assert(sh("[ -p " .. quote(d .. "/fifo") .. " ]"), "still a FIFO")
    -- A character device through a link, and one that takes nothing.
    assert(sh("ln -s /dev/null " .. quote(d .. "/null")))
    t.same(t.pack(vostel.makepng(small, 4, 3, d .. "/null")), {true})
    assert(sh("[ -L " .. quote(d .. "/null") .. " ] && [ -c /dev/null ]"))
    expect_failure(small, 4, 3, "/dev/full")
    assert(sh("[ -c /dev/full ]"))
  end},

  -- A host in its own process, standard error and limits set by a shell:
  -- its exit status and what it printed.
  {"standard error that cannot take the line, and the size limit, in a host",
    check = function()
      local lua = assert(os.getenv("VOSTEL_FAULT_LUA"), "run by faults.sh")
      local d = fresh("host")
      local script = d .. "/host.lua"
      write(script, string.format([[
package.cpath = %q
local vostel, vhost = require "vostel", require "vhost"
local side = tonumber(arg[1])
local buf = require("vostel.buffer").new(side, side)
vhost.random(buf, side * side, 5)
local ok, err = vostel.makepng(buf, side, side, arg[2])
io.write(tostring(ok), " ", tostring(err))
]], package.cpath))
      assert(sh("mkfifo " .. quote(d .. "/err")))
      local run = "timeout 20 " .. lua .. " " .. quote(script)
      local fifo = quote(d .. "/err")
      local cases = {
        -- A full pipe nobody reads: the line is dropped.
        {"full pipe", "exec 3<>" .. fifo .. "; dd if=/dev/zero of=" .. fifo ..
          " bs=4096 count=64 oflag=nonblock 2>/dev/null;", "2>" .. fifo,
          "true nil"},
        -- A pipe whose reader has gone: no SIGPIPE.
        {"pipe without reader", "exec 3<>" .. fifo .. "; exec 4>" .. fifo ..
          "; exec 3<&-;", "2>&4", "true nil"},
        -- The size limit, SIGXFSZ at its default: false, not killed.
        {"size limit", "ulimit -f 4;", "2>/dev/null", "false Generic error",
          256},
      }
      for _, c in ipairs(cases) do
        local name = d .. "/out.png"
        write(name, old)
        local out = d .. "/stdout"
        sh(string.format("sh -c %s", quote(c[2] .. " " .. run .. " " ..
          (c[5] or 64) .. " " .. quote(name) .. " >" .. quote(out) .. " " ..
          c[3] .. "; echo \" $?\" >>" .. quote(out))))
        t.eq(read(out), c[4] .. " 0\n", c[1] .. ": printed, exit status")
        if c[4] == "true nil" then
          t.eq(read(name):sub(1, 8), "\137PNG\r\n\26\n", c[1] .. ": file")
        else
          t.eq(read(name), old, c[1] .. ": the old file")
        end
        t.eq(listing(d), "err\nhost.lua\nout.png\nstdout", c[1] .. ": listing")
      end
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
      -- rename, a few system calls of each save. A noise frame goes out in
      -- stored blocks, so that window is a real share of a save (more so
      -- under valgrind): two such rounds in twelve are let through.
      if tmpfs then
        assert(leftovers <= 2, leftovers .. " temporary files left behind")
      end
    end},
}
