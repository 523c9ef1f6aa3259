import { audioContextClass } from "./media";

/** The web view has no audio output to play the tone on. */
export class NoAudioOutputError extends Error {
  constructor() {
    super("no audio output");
    this.name = "NoAudioOutputError";
  }
}

/** A short 440 Hz beep with a soft attack and release, to check that the speakers work. */
export function playTestTone(): void {
  const AudioCtx = audioContextClass();
  if (!AudioCtx) throw new NoAudioOutputError();
  const context = new AudioCtx();
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  const t0 = context.currentTime;
  oscillator.type = "sine";
  oscillator.frequency.value = 440;
  gain.gain.setValueAtTime(0.0001, t0);
  gain.gain.exponentialRampToValueAtTime(0.2, t0 + 0.05);
  gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.5);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start(t0);
  oscillator.stop(t0 + 0.55);
  setTimeout(() => void context.close().catch(() => undefined), 650);
}
