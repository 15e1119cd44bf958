// Journey of a restart: a project with a terminal pane that echoed a line; the window closes and
// the daemon keeps running; brelk-app started again shows the same project and pane, the pane's
// scrollback replayed. Then "Quit and Stop" from the window stops the daemon, and the app started
// again (which starts the daemon again) shows the same project and pane from the store, with the
// scrollback kept.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { until } from '../page/app.mjs';
import { journey, makeRepo, prompted, screenText } from './journey.mjs';

const j = journey('restart');
after(() => j.end());

const daemonPid = () => {
  const lock = join(j.home, '.local/share/com.quenor.brelk/run/daemon.lock');
  const pid = existsSync(lock) ? Number.parseInt(readFileSync(lock, 'utf8').replace(/^\+/, ''), 10) : NaN;
  return Number.isInteger(pid) && pid > 0 ? pid : null;
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// What the window shows of the project and the pane: the project's name in the sidebar, selected
// again as it was when the window closed, the pane on the stage, and whether the pane's screen holds the echoed line (its scrollback comes a moment
// after the pane). Answers what it last saw when that does not come.
const shown = async (project, pane) => {
  let last = null;
  await until('the project, its pane and the echoed line', async () => {
  const seen = await j.inPage(`
    const g = m.mainTerminals();
    const item = document.querySelector('.project-item[data-project="' + args[0] + '"]');
    return { item: item ? item.textContent : null, selected: m.mainProjects().selected?.id === args[0] && item?.getAttribute('aria-current') === 'true',
      pane: g.panes.has(args[1]), drawn: !!document.querySelector('.terminal-pane[data-terminal="' + args[1] + '"] .xterm') };`,
  project, pane).catch(() => null);
    if (!seen) return false;
    const text = seen.pane ? await screenText(j, pane) : '';
    last = { ...seen, echoed: (text ?? '').split('\n').includes('kept-42') };
    return last.item && last.selected && last.pane && last.drawn && last.echoed;
  }, 40000).catch(() => {});
  return last;
};

test('a restart: the window again beside the running daemon, then beside a daemon started again', async () => {
  const repo = makeRepo(join(j.temp, 'shop'), j.home, { 'README.md': 'shop\n' });
  process.env.SHELL = '/bin/bash';

  const { project, pane } = await j.step('a project and a pane that echoed a line', async () => {
    await j.begin({ answers: [{ pick: repo }] });
    await until('the project views', () => j.inPage('return m.mainProjects() !== null && m.mainTerminals() !== null;').catch(() => false));
    // Opened as a person does, from the button: the project is selected.
    await until('the open button', () => j.inPage('const b = document.querySelector(".open-folder-here"); return !!b && !b.hidden && !b.disabled;'), 30000);
    await j.app.driver.findElement({ css: '.open-folder-here' }).click();
    const id = await until('the project selected in the sidebar', () => j.inPage(`
      const pr = m.mainProjects();
      const p = pr.list.find((p) => Array.isArray(p.folders) && p.folders.some((f) => f.path === args[0]));
      return p && pr.selected && pr.selected.id === p.id ? p.id : null;`, repo), 30000);
    const pane = await until('a pane of the project', () => j.inPage('return m.mainTerminals().newTerminal();'), 30000);
    await until('the first prompt', async () => prompted(await screenText(j, pane)), 30000);
    await j.app.driver.findElement({ css: `.terminal-pane[data-terminal="${pane}"] .xterm` }).click();
    await j.app.driver.actions().sendKeys('echo kept-$((40+2))\n').perform();
    await until('the echo', async () => (await screenText(j, pane)).split('\n').includes('kept-42'), 20000);
    return { project: id, pane };
  });

  const pid = await j.step('the window closed, the daemon still running', async () => {
    const pid = daemonPid();
    assert.ok(pid, 'the daemon holds its lock');
    await j.close();
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok(alive(pid), 'the daemon outlives the window');
    return pid;
  });

  await j.step('the app again: the same project and pane, the scrollback replayed', async () => {
    await j.begin({ answers: [{ alert: true }] });
    assert.equal(daemonPid(), pid, 'the window joined the running daemon');
    assert.deepEqual(await shown(project, pane), { item: 'shop', selected: true, pane: true, drawn: true, echoed: true });
  });

  await j.step('the daemon stopped from the window', async () => {
    const asked = await j.app.control({ menu: 'quit-and-stop' });
    assert.ok(!asked.error, JSON.stringify(asked));
    await until('the daemon ends', () => !alive(pid), 30000);
    await j.close();
  });

  await j.step('the app again: the same project and pane from the store', async () => {
    await j.begin();
    const again = daemonPid();
    assert.ok(again && again !== pid, 'a new daemon runs');
    assert.deepEqual(await shown(project, pane), { item: 'shop', selected: true, pane: true, drawn: true, echoed: true });
    // The pane says its shell ended with the daemon, and offers a new one.
    const ended = await until('the ended line of the pane', () => j.inPage(`
      const node = document.querySelector('.terminal-pane[data-terminal="' + args[0] + '"]');
      return node && node.textContent.includes('The background process stopped') ? node.textContent : null;`, pane), 20000);
    assert.match(ended, /The scrollback above is kept\. Press Return to start a new shell in /);
  });
});
