-- What a save may write, and what it keeps, decided as the kernel decides
-- for fopen(name, "wb"): each case set up by root, saved by root or by
-- nobody in a process of its own, then looked at by root. Users and groups
-- 4243, 4244, 3007 and 4242 are numbers no account has. Run by names.sh
-- (as root), which names:
--   VOSTEL_NAMES_DIR  a folder of our own (root's, 0755)
--   VOSTEL_NAMES_LUA  the interpreter the savers run in
local t = require "helpers"
local probe = require "pngprobe"

local dir = assert(os.getenv("VOSTEL_NAMES_DIR"), "run by names.sh")
local lua = assert(os.getenv("VOSTEL_NAMES_LUA"), "run by names.sh")

local quote = t.quote

-- The shell's commands run without the sanitizer build's preloaded
-- runtime (it would report their own leaks); the saver gets it back.
local preload = os.getenv("LD_PRELOAD") or ""

local function sh(cmd)
  local ok = os.execute("LD_PRELOAD= " .. cmd)
  return ok == true or ok == 0
end

local function run(cmd)
  assert(sh(cmd), cmd)
end

local function out(cmd)
  local p = assert(io.popen("LD_PRELOAD= " .. cmd))
  local s = p:read("*a")
  p:close()
  return (s:gsub("\n$", ""))
end

local read, write = t.read_file, t.write_file

local function listing(d)
  return out("ls -A " .. quote(d))
end

-- Mode, owner and group as stat shows them: "640 65534 3007".
local function attrs(path)
  return out("stat -c '%a %u %g' " .. quote(path))
end

local function is_png(path)
  local img = probe.read(path)
  return img ~= nil and img.w == 16 and img.h == 16
end

local old = "old contents, not a PNG\n"

-- The saver: a 16x16 frame saved to arg[2]; the results on standard error
-- (standard output may be the target).
local saver = dir .. "/saver.lua"
write(saver, string.format([[
package.cpath = %q
local vostel, vhost = require "vostel", require "vhost"
local buf = require("vostel.buffer").new(16, 16)
vhost.random(buf, 256, 3)
local ok, err = vostel.makepng(buf, 16, 16, arg[1])
io.stderr:write(tostring(ok), " ", tostring(err))
]], package.cpath))

local users = {
  root = "",
  nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ",
}

-- Saves name as who, in a shell of who's own with its lines around the
-- saver in wrap (the saver is %s in it): what the saver printed.
local results = dir .. "/results"
assert(sh("mkdir -m 1777 " .. quote(results)))
local function save_as(who, name, wrap)
  local result = results .. "/result"
  os.remove(result)
  -- (VOSTEL_TRACE=off: no trace line among the results, whatever the build.)
  local cmd = "LD_PRELOAD=" .. quote(preload) .. " VOSTEL_TRACE=off " ..
    lua .. " " .. quote(saver) .. " " .. quote(name) .. " 2>" ..
    quote(result)
  run((users[who] or who) .. "sh -c " ..
    quote((wrap or "%s"):gsub("%%s", function() return cmd end)))
  return read(result)
end

local SAVED, REFUSED = "true nil", "false Generic error"

-- A sysctl set for fn and put back, or nil when it cannot be set here.
local function with_sysctl(key, value, fn)
  local was = out("sysctl -n " .. key .. " 2>/dev/null")
  if was == "" or not sh("sysctl -q -w " .. key .. "=" .. value ..
    " 2>/dev/null") then
    return nil
  end
  local ok, err = pcall(fn)
  run("sysctl -q -w " .. key .. "=" .. was)
  assert(ok, err)
  return true
end

local n = 0
local function fresh(tag, mode)
  n = n + 1
  local d = dir .. "/" .. tag .. n
  run("mkdir -m " .. (mode or "755") .. " " .. quote(d))
  return d
end

local cases = {}
local function case(name, fn)
  cases[#cases + 1] = {name, check = fn}
end

-- fs.protected_symlinks=1: a link planted by user 4243 in a sticky folder
-- open to all is not followed by anyone else, root included.
case("a planted link in a sticky folder, protected_symlinks", function()
  local done = with_sysctl("fs.protected_symlinks", 1, function()
    for _, who in ipairs({"root", "nobody"}) do
      local home = fresh("home")
      run("chown nobody " .. quote(home))
      local precious = home .. "/precious"
      write(precious, old)
      run("chown nobody " .. quote(precious))
      local pub = fresh("pub", "1777")
      run("ln -s " .. quote(precious) .. " " .. quote(pub .. "/out.png") ..
        " && chown -h 4243 " .. quote(pub .. "/out.png"))
      t.eq(save_as(who, pub .. "/out.png"), REFUSED, who)
      t.eq(read(precious), old, who .. ": the link's target")
      t.eq(out("stat -c %F " .. quote(pub .. "/out.png")), "symbolic link")
    end
  end)
  if not done then
    print("SKIPPED protected_symlinks: the sysctl cannot be set here")
  end
end)

-- fs.protected_regular=1: user 4243's file in a sticky folder open to all
-- is not opened for writing by anyone else, root included.
case("another user's file in a sticky folder, protected_regular", function()
  local done = with_sysctl("fs.protected_regular", 1, function()
    for _, who in ipairs({"root", "nobody"}) do
      local pub = fresh("pub", "1777")
      local name = pub .. "/out.png"
      write(name, old)
      run("chown 4243:4244 " .. quote(name) .. " && chmod 666 " ..
        quote(name))
      t.eq(save_as(who, name), REFUSED, who)
      t.eq(read(name), old, who .. ": the file")
      t.eq(attrs(name), "666 4243 4244", who .. ": mode and owner")
      t.eq(listing(pub), "out.png", who .. ": listing")
    end
  end)
  if not done then
    print("SKIPPED protected_regular: the sysctl cannot be set here")
  end
end)

-- A nosymfollow mount: no link in it is followed.
case("a link on a nosymfollow mount", function()
  local outside = fresh("outside")
  run("chown nobody " .. quote(outside))
  local target = outside .. "/target.png"
  local m = fresh("nosymfollow")
  if not sh("mount -t tmpfs -o size=1m,mode=0777,nosymfollow vostel-names " ..
    quote(m) .. " 2>/dev/null") then
    print("SKIPPED nosymfollow: the mount option is not available here")
    return
  end
  local ok, err = pcall(function()
    run("ln -s " .. quote(target) .. " " .. quote(m .. "/out.png"))
    for _, who in ipairs({"root", "nobody"}) do
      write(target, old)
      run("chown nobody " .. quote(target))
      t.eq(save_as(who, m .. "/out.png"), REFUSED, who)
      t.eq(read(target), old, who .. ": the link's target")
      t.eq(listing(m), "out.png", who .. ": listing")
    end
  end)
  run("umount " .. quote(m))
  assert(ok, err)
end)

-- Magic links: what the kernel opens is written, as fopen writes it.
case("/dev/stdout as a pipe is written into", function()
  for _, who in ipairs({"root", "nobody"}) do
    local d = fresh("stdout", "777")
    local got = d .. "/got.png"
    t.eq(save_as(who, "/dev/stdout", "%s | cat > " .. quote(got)), SAVED, who)
    t.eq(is_png(got), true, who .. ": what came through the pipe")
  end
end)

case("/proc/self/fd/N of a deleted file is written, no file made", function()
  for _, who in ipairs({"root", "nobody"}) do
    local d = fresh("deleted")
    run("chown nobody " .. quote(d))
    local gone, got = quote(d .. "/gone.log"), quote(d .. "/got.png")
    local wrap = "exec 3<>" .. gone .. "; echo old >&3; rm " .. gone ..
      "; %s; cat /proc/self/fd/3 > " .. got
    t.eq(save_as(who, "/proc/self/fd/3", wrap), SAVED, who)
    t.eq(is_png(d .. "/got.png"), true, who .. ": the deleted file's bytes")
    t.eq(listing(d), "got.png", who .. ": listing")
  end
end)

-- Where fopen could write but no rename can replace the file, it is
-- written in place.
case("a bind-mounted single file is written in place", function()
  for _, who in ipairs({"root", "nobody"}) do
    local d = fresh("bind")
    run("chown nobody " .. quote(d))
    local real, view = d .. "/real.png", d .. "/view.png"
    write(real, old)
    write(view, "")
    run("chown nobody " .. quote(real) .. " " .. quote(view))
    if not sh("mount --bind " .. quote(real) .. " " .. quote(view) ..
      " 2>/dev/null") then
      print("SKIPPED bind-mounted file: cannot bind-mount here")
      return
    end
    local ok, err = pcall(function()
      t.eq(save_as(who, view), SAVED, who)
      t.eq(is_png(real), true, who .. ": the file under the mount")
    end)
    run("umount " .. quote(view))
    assert(ok, err)
    t.eq(listing(d), "real.png\nview.png", who .. ": listing")
    t.eq(attrs(real), "644 65534 0", who .. ": mode and owner")
  end
end)

case("root's 0666 file in a sticky folder, saved by nobody", function()
  local pub = fresh("sticky", "1777")
  local name = pub .. "/out.png"
  write(name, old)
  run("chmod 666 " .. quote(name))
  t.eq(save_as("nobody", name), SAVED)
  t.eq(is_png(name), true, "the file")
  t.eq(attrs(name), "666 0 0", "mode and owner")
  t.eq(listing(pub), "out.png", "listing")
end)

case("no room for the file in place: refused, the old file intact",
  function()
    local m = fresh("full")
    if not sh("mount -t tmpfs -o size=256k,mode=0755 vostel-names " .. quote(m) ..
      " 2>/dev/null") then
      print("SKIPPED full disk in place: cannot mount a tmpfs here")
      return
    end
    local ok, err = pcall(function()
      local name = m .. "/out.png"
      write(name, old)
      run("chown nobody " .. quote(name))
      sh("dd if=/dev/zero of=" .. quote(m .. "/ballast") ..
        " bs=4096 2>/dev/null")
      -- 16x16 random words fit; a frame that cannot: 256x256.
      local big = saver:gsub("saver", "big")
      write(big, (read(saver):gsub("16, 16", "256, 256"):gsub("256, 3",
        "65536, 3")))
      local was = saver
      saver = big
      local r = save_as("nobody", name)
      saver = was
      t.eq(r, REFUSED)
      t.eq(read(name), old, "the file")
      t.eq(listing(m), "ballast\nout.png", "listing")
    end)
    run("umount " .. quote(m))
    assert(ok, err)
  end)

-- Access never widened: the ACL copied, a group that cannot be kept drops
-- its bits; owner and group kept where the saver may keep them.
case("what a replaced file keeps", function()
  local rows = {
    -- who, owner:group, mode, ACL entries, groups the saver is in, want
    {"nobody", "nobody:nogroup", "640", "u:4244:r,g::-", nil, "640 65534 65534"},
    {"root", "4243:4244", "640", "u:4244:r,g::-", nil, "640 4243 4244"},
    {"nobody", "nobody:3007", "640", nil, nil, "600 65534 65534"},
    {"nobody", "nobody:4242", "640", nil, "4242", "640 65534 4242"},
    {"root", "4243:4244", "604", nil, nil, "604 4243 4244"},
    {"root", "4244:4243", "604", nil, nil, "604 4244 4243"},
  }
  local function check(r)
    local what = table.concat({r[1], r[2], r[3], r[4] or "", r[5] or ""},
      " ")
    local d = fresh("keep")
    run("chown nobody " .. quote(d))
    local name = d .. "/out.png"
    write(name, old)
    run("chown " .. r[2] .. " " .. quote(name) .. " && chmod " .. r[3] ..
      " " .. quote(name))
    if r[4] and not sh("setfacl -m " .. r[4] .. " " .. quote(name) ..
      " 2>/dev/null") then
      print("SKIPPED " .. what .. ": no ACLs on this file system")
      return
    end
    local acl = out("getfacl -cp " .. quote(name))
    local who = r[1]
    if r[5] then
      who = "setpriv --reuid=nobody --regid=nogroup --groups=" .. r[5] ..
        " -- "
    end
    t.eq(save_as(who, name), SAVED, what)
    t.eq(is_png(name), true, what .. ": the file")
    t.eq(attrs(name), r[6], what .. ": mode, owner, group")
    if r[4] then
      t.eq(out("getfacl -cp " .. quote(name)), acl, what .. ": ACL")
    else
      t.eq(out("getfacl -cp " .. quote(name)):find("user:%d"), nil,
        what .. ": no ACL")
    end
    t.eq(listing(d), "out.png", what .. ": listing")
  end
  for _, r in ipairs(rows) do
    check(r)
  end
end)

-- The folder's default ACL is for new files: a replaced file without an
-- ACL gets none from it.
case("a folder's default ACL does not reach a replaced file", function()
  local d = fresh("default")
  if not sh("setfacl -d -m u:4244:rw " .. quote(d) .. " 2>/dev/null") then
    print("SKIPPED default ACL: no ACLs on this file system")
    return
  end
  local name = d .. "/out.png"
  write(name, old)
  run("setfacl -b " .. quote(name) .. " && chmod 600 " .. quote(name))
  t.eq(save_as("root", name), SAVED)
  t.eq(attrs(name), "600 0 0")
  t.eq(out("getfacl -cp " .. quote(name)):find("4244"), nil, "no ACL")
end)

return cases
