/**
 * The measurement client: Measurement Lab's ndt7 library, which finds the nearest server through
 * the locate service and runs the download and the upload test, each in a worker. The two worker
 * scripts are part of our bundle and handed to the library as object URLs (the page's policy
 * admits workers from blob: URLs only).
 */
import { APP_VERSION } from "../../config";

export const CLIENT_NAME = "network-kvel";

/** What the library reports, by callback name. Every argument is unchecked library data. */
export interface Ndt7Callbacks {
  error: (message: unknown) => void;
  serverChosen: (server: unknown) => void;
  downloadStart: (data: unknown) => void;
  downloadMeasurement: (measurement: unknown) => void;
  downloadComplete: (data: unknown) => void;
  uploadStart: (data: unknown) => void;
  uploadMeasurement: (measurement: unknown) => void;
  uploadComplete: (data: unknown) => void;
}

/** Runs one whole test: discovery, download, upload. Resolves when the library returns. */
export type Ndt7Runner = (callbacks: Ndt7Callbacks) => Promise<unknown>;

export function ndt7Config(downloadWorker: string, uploadWorker: string): Record<string, unknown> {
  return {
    userAcceptedDataPolicy: true,
    downloadworkerfile: downloadWorker,
    uploadworkerfile: uploadWorker,
    metadata: { client_name: CLIENT_NAME, client_version: APP_VERSION },
  };
}

/** The real client; the library and the worker scripts are loaded on first use. */
export const runNdt7: Ndt7Runner = async (callbacks) => {
  const [{ default: ndt7 }, { default: downloadSource }, { default: uploadSource }] = await Promise.all([
    import("@m-lab/ndt7"),
    import("@m-lab/ndt7/src/ndt7-download-worker.js?raw"),
    import("@m-lab/ndt7/src/ndt7-upload-worker.js?raw"),
  ]);
  const toUrl = (source: string) => URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  const downloadWorker = toUrl(downloadSource);
  const uploadWorker = toUrl(uploadSource);
  try {
    return await ndt7.test(ndt7Config(downloadWorker, uploadWorker), { ...callbacks });
  } finally {
    URL.revokeObjectURL(downloadWorker);
    URL.revokeObjectURL(uploadWorker);
  }
};
