// The package's demo: load a module (dropped, picked, or the show's own), see
// what it holds, play it on the worklet player, seek, watch and mute its
// channels, follow its pattern, save it.
import {Player, renderWav} from 'kestrune-xm';

const $ = (id) => document.getElementById(id);
let context = null;
let player = null;
let bytes = null;
let name = 'module';
let orderStarts = [];

const clock = (seconds) => {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - 60 * minutes).toFixed(1).padStart(4, '0')}`;
};

// The context needs a click or a key before it may sound, so it is made on the first one.
async function ensurePlayer() {
    if (!player) {
        context = new AudioContext({sampleRate: 44100, latencyHint: 'playback'});
        player = await Player.create(context);
        player.addEventListener('position', showPosition);
        player.addEventListener('channels', showMeters);
        player.addEventListener('soundend', (event) => {
            if (event.sound === window.demo.sound)
                window.demo.soundLasted = performance.now() - window.demo.soundStarted;
        });
        player.addEventListener('end', () => { $('play').textContent = 'Play'; });
        window.demo = {player};
    }
    await context.resume();
    return player;
}

function showPosition(event) {
    const length = player.song.duration;
    $('time').textContent = `${clock(event.seconds)} / ${length === null ? '?' : clock(length)}`;
    $('where').textContent = `order ${event.order}, pattern ${event.pattern}, row ${event.row}`;
    if (!seeking)
        $('seek').value = event.seconds;
    showPattern(event.pattern, event.row);
}

// The pattern around the row heard, one line a row.
const noteNames = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');
const effectNames = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
function cellText(cell) {
    const note = cell.note === 0 ? '...' : cell.note === 97 ? '===' :
        noteNames[(cell.note - 1) % 12] + Math.floor((cell.note - 1) / 12);
    const instrument = cell.instrument ? hex(cell.instrument) : '..';
    const volume = cell.volume ? hex(cell.volume) : '..';
    const effect = cell.effect || cell.parameter ? effectNames[cell.effect] + hex(cell.parameter)
                                                 : '...';
    return `${note} ${instrument} ${volume} ${effect}`;
}
const patternLines = new Map();
const shownRows = 8;
function showPattern(pattern, row) {
    if (!patternLines.has(pattern))
        patternLines.set(pattern, player.pattern(pattern).map((cells, index) =>
            `${hex(index)} | ${cells.map(cellText).join(' | ')}`));
    const lines = patternLines.get(pattern);
    const view = $('pattern');
    view.replaceChildren(...Array.from({length: 2 * shownRows + 1}, (_, i) => {
        const line = document.createElement('div');
        const at = row - shownRows + i;
        line.textContent = lines[at] || '\u00a0';
        if (at === row) {
            line.className = 'now';
            line.dataset.row = row;
        }
        return line;
    }));
}

// A level meter and a mute toggle for each channel.
function makeChannels(count) {
    $('meters').replaceChildren(...Array.from({length: count}, (_, channel) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'channel';
        button.title = `Mute channel ${channel + 1}`;
        button.innerHTML = `<span class="meter"><span></span></span>${channel + 1}`;
        button.addEventListener('click', () => {
            const muted = !player.channelMuted(channel);
            player.setChannelMuted(channel, muted);
            button.classList.toggle('muted', muted);
        });
        return button;
    }));
}
function showMeters(event) {
    const meters = $('meters').querySelectorAll('.meter > span');
    event.channels.forEach((state, channel) => {
        if (meters[channel])
            meters[channel].style.height = `${Math.min(100, Math.sqrt(state.peak) * 100)}%`;
    });
}

async function open(data, fileName) {
    $('error').textContent = '';
    try {
        const facts = await (await ensurePlayer()).load(data);
        bytes = data;
        name = fileName.replace(/\.xm$/i, '');
        $('title').textContent = facts.title || '(no title)';
        $('tracker').textContent = facts.tracker;
        $('channels').textContent = facts.channels;
        $('orders').textContent = `${facts.orders.length} (patterns ${facts.orders.join(' ')})`;
        $('length').textContent = facts.duration === null ? 'unknown' : clock(facts.duration);
        // Each instrument plays a C-4 over the song when clicked, released after a second.
        $('instruments').replaceChildren(...facts.instruments.map((instrument, index) => {
            const item = document.createElement('li');
            item.textContent = instrument.name || '\u00a0';
            item.title = 'Play it over the song';
            item.addEventListener('click', () => {
                const sound = player.playSound(index, 48);
                Object.assign(window.demo, {sound, soundStarted: performance.now(), soundLasted: 0});
                setTimeout(() => player.stopSound(sound), 1000);
            });
            return item;
        }));
        patternLines.clear();
        makeChannels(facts.channels);
        const starts = facts.orderFrames.filter((frame) => frame !== null);
        $('seek').max = facts.duration === null ? Math.max(...starts) / facts.sampleRate
                                                 : facts.duration;
        $('seek').value = 0;
        for (const id of ['play', 'stop', 'seek', 'wav'])
            $(id).disabled = false;
        $('play').textContent = 'Play';
        await player.play({loops: $('loop').checked ? 0 : 1});
        $('play').textContent = 'Pause';
    } catch (error) {
        $('error').textContent = `${fileName}: ${error.message}`;
    }
}

async function openFile(file) {
    if (file)
        await open(new Uint8Array(await file.arrayBuffer()), file.name);
}

$('file').addEventListener('change', () => openFile($('file').files[0]));
$('builtin').addEventListener('click', async () => {
    const response = await fetch('kestrune.xm');
    await open(new Uint8Array(await response.arrayBuffer()), 'kestrune.xm');
});
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    openFile(event.dataTransfer.files[0]);
});

$('play').addEventListener('click', async () => {
    await ensurePlayer();
    if (player.state === 'playing') {
        player.pause();
        $('play').textContent = 'Play';
    } else if (player.state === 'paused') {
        player.resume();
        $('play').textContent = 'Pause';
    } else {
        await player.play({loops: $('loop').checked ? 0 : 1});
        $('play').textContent = 'Pause';
    }
});
$('stop').addEventListener('click', () => {
    player.stop();
    $('play').textContent = 'Play';
});

let seeking = false;
$('seek').addEventListener('input', () => { seeking = true; });
$('seek').addEventListener('change', async () => {
    seeking = false;
    const seconds = Number($('seek').value);
    if (player.state === 'stopped')
        await player.play({loops: $('loop').checked ? 0 : 1});
    await player.seek(seconds);
    $('play').textContent = player.state === 'paused' ? 'Play' : 'Pause';
});

$('wav').addEventListener('click', async () => {
    $('wav').disabled = true;
    try {
        const wav = await renderWav(bytes, {loops: 1});
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([wav], {type: 'audio/wav'}));
        link.download = `${name}.wav`;
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    } finally {
        $('wav').disabled = false;
    }
});
